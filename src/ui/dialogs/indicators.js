// "Manage status indicators": thresholds, popup delay, e-mail flags and the
// status addresses.
import { el, row, text, checkbox, guard, byId } from './fields.js';

const thresholds = [
  ['ebnored', 'EbNo red'],
  ['ebnoyellow', 'EbNo yellow'],
  ['ebnodrop', 'EbNo drop from max'],
  ['diskred', 'Disk red (GB)'],
  ['diskyellow', 'Disk yellow (GB)'],
];
const flags = [
  [1, 'ebnored', 'If EbNo is red'],
  [2, 'ebnoyellow', 'If EbNo is yellow'],
  [64, 'badblocks', 'If bad blocks rcvd'],
  [4, 'diskred', 'If diskspace is red'],
  [8, 'diskyellow', 'If diskspace is yellow'],
  [16, 'lanred', 'If Lan is red'],
  [32, 'inetred', 'If Rcvr Inet is red'],
];

export default {
  async open(api) {
    const panel = api.openDialog('Manage status indicators');
    const s = await guard(api, panel, () => api.get('statusind'));
    if (!s) return;
    panel.querySelector('h2').textContent = s.title;
    for (const [key, label] of thresholds)
      panel.body.append(row(label, text('statusind-' + key, s[key], { size: 10 })));
    panel.body.append(row('Popup delay (ms)', text('statusind-popupdelay', s.popupdelay, { size: 10 })));
    const boxes = el('fieldset', {}, el('legend', { textContent: 'Send email' }));
    for (const [bit, key, label] of flags) boxes.append(checkbox('statusind-' + key, label, s.emailflags & bit));
    panel.body.append(boxes,
      row('Status addresses (one a line)', el('textarea', { id: 'statusind-addrs', rows: 4, cols: 50 })));
    byId(panel, 'statusind-addrs').value = s.addrs;
    panel.buttons.append(
      api.button('Save', async () => {
        const body = { addrs: byId(panel, 'statusind-addrs').value };
        for (const [key] of thresholds) body[key] = byId(panel, 'statusind-' + key).value;
        body.popupdelay = byId(panel, 'statusind-popupdelay').value;
        body.emailflags = 0;
        for (const [bit, key] of flags) if (byId(panel, 'statusind-' + key).checked) body.emailflags |= bit;
        if (await guard(api, panel, () => api.post('statusind', body))) panel.close();
      }, 'statusind-save'),
      api.button('Cancel', () => panel.close(), 'statusind-cancel'),
    );
  },
};
