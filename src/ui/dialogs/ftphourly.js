// The FTP hourly window: each hourly program's 24 hours, queued, fetched
// or failed, kept current while open.
import { el, guard, every } from './fields.js';

export default {
  async open(api) {
    const panel = api.openDialog('FTP hourly');
    panel.classList.add('wide');
    const table = el('table', { id: 'ftphourly-table', className: 'ftpgrid' });
    const xfer = async (pgmid) => {
      const r = await guard(api, panel, () => api.post('ftphourly/xfer', { pgmid }));
      if (r) refresh();
    };
    const draw = (s) => {
      const head = el('tr', {}, ...Array.from({ length: 24 }, (_, h) =>
        el('th', { textContent: String(h), className: h === s.hour ? 'today' : '',
          onclick: h === s.hour ? () => xfer(0) : undefined })), el('th', { textContent: 'program' }));
      const rows = s.rows.map((r) => el('tr', { onclick: () => xfer(r.pgmid), className: 'clickable' },
        ...Array.from({ length: 24 }, (_, h) => {
          const bit = 2 ** h;
          const c = r.done & bit ? 3 : r.failed & bit ? 1 : r.queued & bit ? 6 : 0;
          return el('td', { className: 'cell' + c, textContent: ['', 'E', '', 'T', '', '', 'Q'][c] });
        }),
        el('td', { textContent: r.label, className: 'rowtext' })));
      table.replaceChildren(head, ...rows);
    };
    const refresh = async () => {
      const s = await guard(api, panel, () => api.get('ftphourly'));
      if (s) draw(s);
    };
    panel.body.append(
      el('div', { textContent: 'Click on a row to transfer that pgm' }),
      el('div', { textContent: 'Click on current hour to transfer all pgms' }), table);
    panel.buttons.append(api.button('Close', () => panel.close(), 'ftphourly-close'));
    await refresh();
    every(panel, 2000, refresh);
  },
};
