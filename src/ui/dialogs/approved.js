// The approved programs of the base list; "Save as file" gives the browser
// the list as CSV or text by the name's extension.
import { el, row, text, load, guard, download, frombase64 } from './fields.js';

export default {
  async open(api) {
    const [panel, d] = await load(api, 'Approved programs', 'approved', 'approved', {}, true);
    if (!d) return;
    panel.querySelector('h2').textContent = d.title;
    const name = text('approved-name', 'approved.csv', { size: 30 });
    panel.body.append(el('pre', { id: 'approved-list', className: 'report', textContent: d.lines.join('\n') }),
      row('File name', name));
    panel.buttons.append(
      api.button('Save as file', async () => {
        const r = await guard(api, panel, () => api.get('approved/file', { name: name.value }));
        if (r) download(r.name, frombase64(r.data));
      }, 'approved-save'),
      api.button('Close', () => panel.close(), 'approved-close'));
  },
};
