// The FTP site manager: sites, the programs fetched from each, export and
// import, and the "Inhibit FTP" switch.
import { el, row, text, checkbox, select, fill, guard, byId, download, frombase64 } from './fields.js';

const days = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];

export default {
  async open(api) {
    const panel = api.openDialog('FTP sites');
    panel.classList.add('wide');
    const b = api.button;
    const f = (x) => byId(panel, 'ftpsites-' + x);
    let data = { sites: [], modes: [], freqs: [] };
    let site = null; // the site being edited (null: a new one)
    let pgm = null;

    const sitelist = select('ftpsites-list', [], undefined, false);
    sitelist.size = 6;
    const pgmlist = select('ftpsites-pgms', [], undefined, false);
    pgmlist.size = 6;
    const mode = select('ftpsites-mode', []);
    const freq = select('ftpsites-ckfreq', []);
    const dayboxes = el('span', { id: 'ftpsites-airdays' },
      ...days.map((d, i) => checkbox('ftpsites-day' + i, d, false)));

    const showsite = (s) => {
      site = s;
      f('name').value = s ? s.name : '';
      f('host').value = s ? s.host : '';
      f('user').value = s ? s.user : '';
      f('password').value = '';
      f('password').placeholder = s && s.haspwd ? '(unchanged)' : '';
      f('port').value = s ? s.port : 0;
      mode.value = s ? String(s.mode) : '0';
      f('startdir').value = s ? s.startdir : '';
      fill(pgmlist, s ? s.pgms.map((p) => ({ value: p.id, label: `${p.lclname}  (${p.pattern})` })) : []);
      showpgm(null);
    };
    const showpgm = (p) => {
      pgm = p;
      for (const k of ['rmtpath', 'pattern', 'lclname', 'title', 'ministry'])
        f(k).value = p ? p[k] : '';
      freq.value = p ? String(p.ckfreq) : '2';
      f('cktime').value = p ? p.cktime : '';
      for (let i = 0; i < 7; i++) f('day' + i).checked = p ? !!(p.airdays & (1 << i)) : i >= 1 && i <= 5;
    };
    const load = async (siteid, pgmid) => {
      const d = await guard(api, panel, () => api.get('ftpsites'));
      if (!d) return;
      data = d;
      fill(mode, d.modes.map((m, i) => ({ value: i, label: m })));
      fill(freq, d.freqs.map((x) => ({ value: x.value, label: x.name })));
      fill(sitelist, d.sites.map((s) => ({ value: s.id, label: `${s.name}  ${d.modes[s.mode]}  ${s.host}` })));
      f('inhibit').checked = d.inhibit;
      const s = d.sites.find((x) => x.id === siteid) || null;
      sitelist.value = s ? String(s.id) : '';
      showsite(s);
      const p = s && s.pgms.find((x) => x.id === pgmid);
      if (p) {
        pgmlist.value = String(p.id);
        showpgm(p);
      }
    };
    sitelist.addEventListener('change', () =>
      showsite(data.sites.find((s) => String(s.id) === sitelist.value) || null));
    pgmlist.addEventListener('change', () =>
      showpgm(site?.pgms.find((p) => String(p.id) === pgmlist.value) || null));

    const savesite = async () => {
      const body = {
        id: site ? site.id : 0, name: f('name').value, host: f('host').value, user: f('user').value,
        port: f('port').value, mode: Number(mode.value), startdir: f('startdir').value,
      };
      if (!site || f('password').value) body.password = f('password').value;
      const r = await guard(api, panel, () => api.post('ftpsites/site', body));
      if (r) await load(r.id);
    };
    const savepgm = async () => {
      if (!site) return api.showError(panel, 'Save the site first');
      let airdays = 0;
      for (let i = 0; i < 7; i++) if (f('day' + i).checked) airdays |= 1 << i;
      const body = {
        siteid: site.id, id: pgm ? pgm.id : 0, rmtpath: f('rmtpath').value, pattern: f('pattern').value,
        lclname: f('lclname').value, title: f('title').value, ministry: f('ministry').value,
        ckfreq: Number(freq.value), cktime: f('cktime').value, airdays,
      };
      const r = await guard(api, panel, () => api.post('ftpsites/pgm', body));
      if (!r) return;
      await load(site.id, r.pgm.id);
      if (r.notice) api.showError(panel, r.notice.replace(/\r/g, '\n'));
    };

    panel.body.append(
      el('div', { className: 'cols' },
        el('fieldset', {}, el('legend', { textContent: 'Sites' }), sitelist,
          row('Site name', text('ftpsites-name', '', { size: 30 })),
          row('Host', text('ftpsites-host', '', { size: 30 })),
          row('User', text('ftpsites-user', '', { size: 30 })),
          row('Password', text('ftpsites-password', '', { type: 'password', size: 30, autocomplete: 'off' })),
          row('Port', text('ftpsites-port', '0', { size: 6 })),
          row('Mode', mode),
          row('Start dir', text('ftpsites-startdir', '', { size: 30 })),
          el('div', {},
            b('New site', () => { sitelist.value = ''; showsite(null); }, 'ftpsites-newsite'),
            b('Save site', savesite, 'ftpsites-savesite'),
            b('Delete site', async () => {
              if (site && (await guard(api, panel, () => api.post('ftpsites/deletesite', { id: site.id }))))
                await load();
            }, 'ftpsites-deletesite'))),
        el('fieldset', {}, el('legend', { textContent: 'Programs of the site' }), pgmlist,
          row('Remote path', text('ftpsites-rmtpath', '', { size: 40 })),
          row('Pattern', text('ftpsites-pattern', '', { size: 40 })),
          row('Local name', text('ftpsites-lclname', '', { size: 40 })),
          row('Title (cart)', text('ftpsites-title', '', { size: 40 })),
          row('Ministry (cart)', text('ftpsites-ministry', '', { size: 40 })),
          row('Schedule', freq),
          row('Check time', text('ftpsites-cktime', '', { size: 8, placeholder: 'hh:mm' })),
          row('Distrib for:', dayboxes),
          el('div', {},
            b('New program', () => { pgmlist.value = ''; showpgm(null); }, 'ftpsites-newpgm'),
            b('Save program', savepgm, 'ftpsites-savepgm'),
            b('Delete program', async () => {
              if (pgm && (await guard(api, panel, () => api.post('ftpsites/deletepgm', { id: pgm.id }))))
                await load(site.id);
            }, 'ftpsites-deletepgm')))),
      checkbox('ftpsites-inhibit', 'Inhibit FTP', false),
      row('Import file', text('ftpsites-path', '', { size: 50, placeholder: '/full/path/ftpexport.txt' }),
        b('Export', async () => {
          const r = await guard(api, panel, () => api.get('ftpsites/export'));
          if (r) download(r.name, frombase64(r.data));
        }, 'ftpsites-export'),
        b('Import', async () => {
          if (await guard(api, panel, () => api.post('ftpsites/import', { path: f('path').value }))) await load();
        }, 'ftpsites-import')),
    );
    f('inhibit').addEventListener('change', async (e) => {
      if (!(await guard(api, panel, () => api.post('ftpsites/inhibit', { on: e.target.checked }))))
        e.target.checked = !e.target.checked;
    });
    panel.buttons.append(b('Close', () => panel.close(), 'ftpsites-close'));
    await load();
  },
};
