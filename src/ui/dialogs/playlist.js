// The receiver's playlist (PLAYLIST.TXT) as rows: which source it records on
// which days, at what time and from which port. Rows are added, changed,
// deleted and moved here; "Save to receiver" uploads the file made from them,
// "Download" hands it to the browser.
import { el, text, guard, download, frombase64, load } from './fields.js';

const DAYS = 'smtwtfs';
const DAYNAMES = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const WINDOWS = ['*', 'start', 'end', 'closed'];

export default {
  async open(api) {
    const [panel, data] = await load(api, 'Receiver playlist', 'playlist', 'rcvrplaylist', {}, true);
    if (!data) return;
    const tbody = el('tbody', { id: 'playlist-rows' });
    const head = ['', ...DAYNAMES, 'more of above', 'Time', 'Source', 'D', 'Port', 'Window port',
      'Window', 'Liner', ''];
    const table = el('table', { className: 'grid' },
      el('thead', {}, el('tr', {}, ...head.map((h) => el('th', { textContent: h })))), tbody);
    const aval = text('playlist-aval', data.aval, { size: 4 });
    const status = el('span', { id: 'playlist-status' });

    // A row's parts as the listing has them, from its controls.
    const partsOf = (tr) => {
      const c = tr.ctl;
      const days = c.cont.checked ? '*'
        : DAYS.split('').map((d, i) => (c.days[i].checked ? d : '-')).join('');
      const port = c.port.value.trim() ? `Port${c.port.value.trim()[0]}-${c.port2.value.trim() || 'ST'}` : '*';
      const w = c.window.value;
      return {
        days, time: c.time.value.trim(), name: c.name.value.trim(), d: c.d.value.trim() || '0',
        port, window: w === '*' ? '*' : `${c.wport.value.trim()}-${w}`, rest: c.rest.value.trim(),
      };
    };

    const rowEl = (r) => {
      const tr = el('tr');
      const cont = el('input', { type: 'checkbox', className: 'cont', checked: r.days[0] === '*' });
      const days = DAYS.split('').map((d, i) => el('input', {
        type: 'checkbox', className: `day day${i}`, checked: r.days[0] !== '*' && r.days[i] === d,
      }));
      const setcont = () => days.forEach((b) => { b.disabled = cont.checked; });
      cont.addEventListener('change', setcont);
      setcont();
      const pm = /^Port(.)-(.+)$/.exec(r.port || '');
      const wm = /^(\d)-(start|end|closed)$/.exec(r.window || '');
      const ctl = {
        cont, days,
        time: text('', r.time, { className: 'time', size: 8, maxLength: 8 }),
        name: text('', r.name, { className: 'name', size: 30, maxLength: 64 }),
        d: text('', r.d, { className: 'd', size: 3, maxLength: 6 }),
        port: text('', pm ? pm[1] : '', { className: 'port', size: 1, maxLength: 1 }),
        port2: text('', pm && pm[2] !== 'ST' ? pm[2] : '', { className: 'port2', size: 2, maxLength: 1, placeholder: 'ST' }),
        wport: text('', wm ? wm[1] : '', { className: 'wport', size: 1, maxLength: 1 }),
        window: el('select', { className: 'window' },
          ...WINDOWS.map((w) => el('option', { value: w, textContent: w }))),
        rest: text('', r.rest, { className: 'rest', size: 6, maxLength: 64, placeholder: 'L1' }),
      };
      ctl.window.value = wm ? wm[2] : '*';
      tr.ctl = ctl;
      const move = (dir) => {
        const to = dir < 0 ? tr.previousElementSibling : tr.nextElementSibling?.nextElementSibling;
        if (dir < 0 && to) tbody.insertBefore(tr, to);
        else if (dir > 0 && tr.nextElementSibling) tbody.insertBefore(tr, to || null);
      };
      tr.append(el('td', {}, api.button('↑', () => move(-1)), api.button('↓', () => move(1))),
        ...days.map((b) => el('td', {}, b)), el('td', {}, cont),
        ...['time', 'name', 'd'].map((k) => el('td', {}, ctl[k])),
        el('td', {}, 'Port', ctl.port, '-', ctl.port2), el('td', {}, ctl.wport),
        el('td', {}, ctl.window), el('td', {}, ctl.rest),
        el('td', {}, api.button('Delete', () => tr.remove(), '')));
      return tr;
    };
    const fillrows = (rows) => tbody.replaceChildren(...rows.map(rowEl));
    fillrows(data.rows);
    const skipped = el('pre', { id: 'playlist-skipped', className: 'report', textContent: data.skipped });
    skipped.hidden = !data.skipped;
    panel.body.append(
      el('p', { className: 'help', textContent: 'One row per source of a scheduled program. '
        + '"more of above": the source plays after the row above in the same program. '
        + 'Port: the port character and the second one (empty: ST). Liner: L<number>.' }),
      el('div', { className: 'field' }, el('label', { htmlFor: 'playlist-aval', textContent: 'A value' }), aval),
      el('div', { className: 'scroll' }, table), skipped);

    const rows = () => [...tbody.children].map(partsOf);
    const add = api.button('Add row', () => {
      tbody.append(rowEl({ days: '-------', time: '00:00:00', name: '', d: '0', port: '*', window: '*', rest: '' }));
    }, 'playlist-add');
    const body = (target) => ({ aval: Number(aval.value) || 0, rows: rows(), target });
    const save = api.button('Save to receiver', async () => {
      status.textContent = '';
      save.disabled = true;
      const r = await guard(api, panel, () => api.post('rcvrplaylist', body('rcvr')));
      save.disabled = false;
      if (!r) return;
      fillrows(r.rows);
      status.textContent = 'Uploaded to the receiver';
    }, 'playlist-save');
    const dl = api.button('Download', async () => {
      const r = await guard(api, panel, () => api.post('rcvrplaylist', body('download')));
      if (r) download(r.name, frombase64(r.data));
    }, 'playlist-download');
    panel.buttons.append(status, add, dl, save, api.button('Close', () => panel.close(), 'playlist-close'));
  },
};
