// The system errors list: numbered errors from the activity log, newest
// first, with the system's text for each; any number can be looked up.
import { el, row, text } from './fields.js';

export default {
  async open(api) {
    const panel = api.openDialog('System errors');
    panel.id = 'syserrs';
    const list = el('pre', { id: 'syserrs-text', className: 'report' });
    const num = text('syserrs-num', '', { size: 8, inputMode: 'numeric' });
    const show = (r) => {
      list.textContent = r.text || 'No system errors';
    };
    const run = async (fn) => {
      api.showError(panel, '');
      try {
        show(await fn());
      } catch (e) {
        api.showError(panel, e.message);
      }
    };
    panel.body.append(row('Error number', num), list);
    panel.buttons.append(
      api.button('Look up error number', () => run(() => api.get('errlookup', { num: num.value })),
        'syserrs-lookup'),
      api.button('Clear the list', () => run(() => api.post('syserrsclear')), 'syserrs-clear'),
      api.button('Close', () => panel.close(), 'syserrs-close'));
    await run(() => api.get('syserrs'));
  },
};
