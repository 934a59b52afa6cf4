// "Refresh renames": files whose local names (or statuses) no longer follow
// the renames; the chosen ones are decided again by the next refresh.
import { el, load } from './fields.js';

export default {
  async open(api) {
    const [panel, data] = await load(api, 'Refresh Renames', 'refreshren', 'refreshrenames', {},
      true);
    if (!data) return;
    const { lines } = data;
    const list = el('div', { id: 'refreshren-lines', className: 'scroll' });
    panel.body.append(el('p', { textContent:
      'Files whose renames have changed since they were processed' }), list);
    list.append(...lines.map((l, i) => el('label', { className: 'line' },
      el('input', { type: 'checkbox', id: `refreshren-line-${i}` }), ' ',
      el('code', { textContent: l.line }))));
    if (!lines.length) list.textContent = 'No local names or statuses have changed';
    const boxes = () => [...list.querySelectorAll('input[type=checkbox]')];
    const process = api.button('Process selected renames', async () => {
      api.showError(panel, '');
      const chosen = lines.filter((l, i) => boxes()[i].checked)
        .map((l) => ({ ref: l.ref, name: l.name }));
      if (!chosen.length) return;
      try {
        await api.post('refreshrenames', { lines: chosen });
        boxes().forEach((b) => { if (b.checked) b.closest('label').remove(); });
        process.disabled = true;
        await api.command('Refresh');
      } catch (e) {
        api.showError(panel, e.message);
      }
    }, 'refreshren-process');
    process.disabled = !lines.length;
    panel.buttons.append(
      api.button('Select all', () => boxes().forEach((b) => { b.checked = true; }),
        'refreshren-all'),
      process, api.button('Close', () => panel.close(), 'refreshren-close'));
  },
};
