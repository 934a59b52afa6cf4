// "FTP file to support": a receiver file queued for the support upload, and
// the names waiting in its ring.
import { el, row, text, load, guard, byId } from './fields.js';

export default {
  async open(api) {
    const [panel, d] = await load(api, 'FTP file to support', 'ftpsupport', 'ftpsupport');
    if (!d) return;
    const name = text('ftpsupport-name', '', { size: 32, maxLength: 31 });
    const list = el('pre', { id: 'ftpsupport-queued', className: 'report' });
    const show = (q) => { list.textContent = q.length ? q.join('\n') : '(none waiting)'; };
    show(d.queued);
    panel.body.append(row('Receiver file', name), el('p', { textContent: 'Waiting for the upload:' }), list);
    panel.buttons.append(
      api.button('Queue', async () => {
        const r = await guard(api, panel, () => api.post('ftpsupport', { name: name.value.trim() }));
        if (r) show(r.queued);
      }, 'ftpsupport-queue'),
      api.button('Close', () => panel.close(), 'ftpsupport-close'));
    byId(panel, 'ftpsupport-name').focus();
  },
};
