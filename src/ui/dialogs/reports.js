// "Upload a report to rcvr" and "Email a report to support": the report
// chosen (and, for a mailed activity or FTP log, the months) goes to the
// request thread; the panel says it was queued and the console follows it.
import { el, row, text, load, select, guard, byId } from './fields.js';

function dialog(verb, title) {
  return {
    async open(api) {
      const [panel, d] = await load(api, title, 'reports', 'reports');
      if (!d) return;
      const kind = select('reports-kind', d[verb]);
      const months = text('reports-n', '', { size: 4, placeholder: 'N' });
      const monthsrow = row('Months', months, el('span', {
        className: 'hint',
        textContent: ' activity: earlier months too; ftplog: 1-12 that month, 0 this one, -N the last N+1',
      }));
      const said = el('pre', { id: 'reports-said', className: 'report' });
      const numbered = () => verb === 'email' && d.numbered.includes(kind.value);
      const shown = () => { monthsrow.style.display = numbered() ? '' : 'none'; };
      kind.addEventListener('change', shown);
      shown();
      panel.body.append(row('Report', kind), monthsrow, said);
      if (verb === 'email' && d.noemail) {
        panel.body.append(el('p', { textContent: 'Do not send email is set: the report goes to the receiver instead.' }));
      }
      panel.buttons.append(
        api.button('Send', async () => {
          const body = { verb, kind: kind.value };
          if (numbered() && months.value.trim() !== '') body.n = Number(months.value.trim());
          const r = await guard(api, panel, () => api.post('reports', body));
          if (r) byId(panel, 'reports-said').textContent = r.said;
        }, 'reports-send'),
        api.button('Close', () => panel.close(), 'reports-close'));
    },
  };
}

export const upload = dialog('upload', 'Upload a report to rcvr');
export const email = dialog('email', 'Email a report to support');
export default upload;
