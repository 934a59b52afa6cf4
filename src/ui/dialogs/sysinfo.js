// "System info": the station's settings, saved with the checks tvx-xfer
// applies; a refresh follows an accepted save.
import { el, row, text, select, checkbox, radios, load } from './fields.js';

const CUTIDS = [['', 'default cutID'], ['nocutid', 'cutID clear (for A.V.)'],
  ['fileiscutid', 'cutID is lcl filename'], ['alwayscutid', 'cutID from telvox name'],
  ['catcutid', 'lcl filename is CAT+cutID']];

// A choice's value is its place in the list.
const indexed = (names) => names.map((label, value) => ({ value, label }));

export default {
  async open(api) {
    const [panel, s] = await load(api, 'System Information', 'sysinfo', 'sysinfo');
    if (!s) return;
    const on = Object.fromEntries(s.options.map((o) => [o.name, o.on]));
    const f = {
      rcvrip: text('sysinfo-rcvrip', s.rcvrip, { maxLength: 15 }),
      sn: text('sysinfo-sn', s.sn, { maxLength: 31 }),
      xdsip: text('sysinfo-xdsip', s.xdsip, { maxLength: 15 }),
      outtype: select('sysinfo-outtype', indexed(s.outtypes), s.outtype),
      outchans: select('sysinfo-outchans', indexed(s.channels), s.outchans),
      normpct: text('sysinfo-normpct', String(s.normpct), { size: 4 }),
      specext: text('sysinfo-specext', s.specext, { maxLength: 31 }),
      webport: text('sysinfo-webport', String(s.webport), { size: 6 }),
      tempdir: text('sysinfo-tempdir', s.tempdir, { size: 50 }),
    };
    const cutid = radios('sysinfo-cutid', CUTIDS, CUTIDS.find(([n]) => n && on[n])?.[0] ?? '');
    const presil = radios('sysinfo-presilence-len', [['1sec', '1sec'], ['.5', '.5']],
      on['1sec-presilence'] ? '1sec' : '.5');
    const boxes = el('div', { className: 'options' });
    for (const o of s.options) {
      if (CUTIDS.some(([n]) => n === o.name) || o.name === '1sec-presilence') continue;
      boxes.append(checkbox(`sysinfo-opt-${o.name}`, o.label.trim(), o.on));
      if (o.name === 'normalize') boxes.append(f.normpct, ' %');
      if (o.name === 'presilence') boxes.append(' ', presil);
    }
    panel.body.append(
      row('Receiver IP', f.rcvrip), row('Serial number', f.sn), row('XDS receiver IP', f.xdsip),
      row('Output type', f.outtype), row('Output channels', f.outchans),
      row('Special extension', f.specext), row('Receiver web port', f.webport),
      row('Temporary folder', f.tempdir),
      el('p', { textContent: `Destination folder: ${s.lcldir}` }),
      el('div', {}, cutid), boxes);

    const save = api.button('Save', async () => {
      api.showError(panel, '');
      const options = {};
      for (const o of s.options) {
        const box = panel.querySelector(`#sysinfo-opt-${CSS.escape(o.name)}`);
        if (box) options[o.name] = box.checked;
      }
      for (const [n] of CUTIDS) if (n) options[n] = cutid.value === n;
      options['1sec-presilence'] = presil.value === '1sec';
      const body = { options };
      for (const k of ['rcvrip', 'sn', 'xdsip', 'specext', 'tempdir', 'normpct', 'webport'])
        body[k] = f[k].value;
      body.outtype = Number(f.outtype.value);
      body.outchans = Number(f.outchans.value);
      save.disabled = true;
      try {
        await api.post('sysinfo', body);
        panel.close();
        await api.command('Refresh');
      } catch (e) {
        api.showError(panel, e.message);
      } finally {
        save.disabled = false;
      }
    }, 'sysinfo-save');
    panel.buttons.append(save, api.button('Cancel', () => panel.close(), 'sysinfo-cancel'));
  },
};
