// The FTP status window: the next timed update, update buttons, and the
// status table of every program's 18 days, kept current while open.
import { el, checkbox, guard, byId, every } from './fields.js';

// Cell values: none, error, late, transferred, found, -, queued, timed.
const cells = [
  ['', 'none'], ['E', 'error'], ['L', 'late'], ['T', 'transferred'],
  ['F', 'found'], ['?', 'unknown'], ['Q', 'queued'], ['W', 'timed'],
];

export default {
  async open(api) {
    const panel = api.openDialog('FTP status');
    panel.classList.add('wide');
    const b = api.button;
    const downloads = checkbox('ftpstatus-downloads', 'with downloads', true);
    const sites = el('div', { id: 'ftpstatus-sites' });
    const table = el('table', { id: 'ftpstatus-table', className: 'ftpgrid' });
    const withdl = () => byId(panel, 'ftpstatus-downloads').checked;
    const update = (siteid) => guard(api, panel, () =>
      api.post('ftpstatus/update', { siteid, downloads: withdl() }));

    const draw = (s) => {
      byId(panel, 'ftpstatus-next').textContent = s.next || '--:--';
      sites.replaceChildren(...s.sites.map((x) =>
        b(x.name, () => update(x.id), 'ftpstatus-site' + x.id)));
      const head = el('tr', {}, ...s.days.map((d, slot) =>
        el('th', { textContent: d, title: 'transfer the new files of ' + d, className: slot === 2 ? 'today' : '',
          onclick: async () => { await guard(api, panel, () => api.post('ftpstatus/date', { slot })); refresh(); } })),
        el('th', { textContent: 'program' }));
      const rows = s.rows.map((r, i) => el('tr', {},
        ...r.cells.map((c, slot) => el('td', { textContent: (cells[c] || ['?'])[0], className: 'cell' + c,
          title: (cells[c] || [, '?'])[1],
          onclick: async () => { await guard(api, panel, () => api.post('ftpstatus/cell', { row: i, slot })); refresh(); } })),
        el('td', { textContent: r.text, className: 'rowtext' })));
      table.replaceChildren(head, ...rows);
    };
    const refresh = async (open) => {
      const s = await guard(api, panel, () => api.get('ftpstatus', open ? { open: '1' } : {}));
      if (s) draw(s);
    };

    panel.body.append(
      el('div', {}, 'Next timed update ', el('b', { id: 'ftpstatus-next' })),
      el('div', {}, b('All sites', () => update(0), 'ftpstatus-all'), downloads,
        b('Reset timer', async () => { await guard(api, panel, () => api.post('ftpstatus/resettimer')); refresh(); },
          'ftpstatus-reset')),
      el('div', { textContent: 'Click a site to refresh it' }), sites,
      el('div', { textContent: 'Click a date or a box to transfer that date or pgm' }), table,
    );
    panel.buttons.append(b('Close', () => panel.close(), 'ftpstatus-close'));
    await refresh(true);
    every(panel, 2000, () => refresh(false));
  },
};
