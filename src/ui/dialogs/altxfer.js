// "Alternate custom xfers": the local name of each alternate overlay's
// copy, and transferring chosen programs with their alternates now.
import { el, text, load } from './fields.js';

export default {
  async open(api) {
    const [panel, loaded] = await load(api, 'Alternate custom transfers', 'altxfer', 'altxfer', {},
      true);
    if (!loaded) return;
    let data = loaded;
    const names = el('tbody', {});
    const entries = el('div', { id: 'altxfer-entries', className: 'scroll' });
    const status = el('span', { id: 'altxfer-status' });
    const inputs = () => [...names.querySelectorAll('input')];
    const changes = () => inputs().filter((i) => i.value !== data.alternates[i.dataset.alt].lclname)
      .map((i) => ({ alt: Number(i.dataset.alt), lclname: i.value }));

    const render = () => {
      names.replaceChildren(...data.alternates.map((a) => el('tr', {},
        el('td', { textContent: a.stem }), el('td', { textContent: a.olyname }),
        el('td', {}, text(`altxfer-lcl-${a.alt}`, a.lclname,
          { maxLength: 127, size: 30, dataset: { alt: String(a.alt) } })))));
      entries.replaceChildren(...data.entries.map((e, i) => el('label', { className: 'line' },
        el('input', { type: 'checkbox', id: `altxfer-entry-${i}` }), ' ',
        el('code', { textContent: `${e.name}  ${e.overlay} (${e.olyname})  ${e.lclname}` }))));
      if (!data.entries.length) entries.textContent = 'No custom programs to transfer';
    };
    render();
    panel.body.append(
      el('table', { className: 'grid' }, el('thead', {}, el('tr', {},
        ...['Program', 'Alternate', 'Local name'].map((h) => el('th', { textContent: h })))), names),
      entries);

    const save = async () => {
      api.showError(panel, '');
      try {
        const r = await api.post('altxfersave', { names: changes() });
        data = r;
        render();
        status.textContent = `${r.changed} local name${r.changed === 1 ? '' : 's'} saved`;
        return true;
      } catch (e) {
        api.showError(panel, e.message);
        return false;
      }
    };
    panel.buttons.append(status,
      api.button('Save', save, 'altxfer-save'),
      api.button('Transfer selected', async () => {
        api.showError(panel, '');
        const chosen = data.entries.filter((e, i) => panel.querySelector(`#altxfer-entry-${i}`)
          .checked).map((e) => ({ ref: e.ref, oly: e.oly, alt: e.alt }));
        try {
          const r = await api.post('altxfertransfer', { entries: chosen });
          status.textContent = `${r.queued} queued`;
        } catch (e) {
          api.showError(panel, e.message);
        }
      }, 'altxfer-transfer'),
      api.button('Close', async () => {
        // Changed names: tvx-xfer asks whether to save them (on every page).
        if (changes().length) {
          try {
            await api.post('altxferclose', { names: changes() });
          } catch (e) {
            api.showError(panel, e.message);
            return;
          }
        }
        panel.close();
      }, 'altxfer-close'));
  },
};
