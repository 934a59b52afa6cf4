// "View misc files on rcvr": the receiver's miscellaneous documents as the
// last refresh listed them; each is downloaded afresh from the receiver
// into the data folder when opened.
import { el, load } from './fields.js';
import { filelinks } from './logfiles.js';

export default {
  async open(api) {
    const [panel, d] = await load(api, 'View misc files on rcvr', 'miscfiles', 'miscfiles', {}, true);
    if (!d) return;
    panel.body.append(d.files.length
      ? el('ul', { id: 'miscfiles-list' }, ...d.files.map((n, i) => el('li', { dataset: { name: n } },
        el('span', { textContent: n + ' ' }), filelinks(`miscfiles-${i}`, 'miscfiles/file', n))))
      : el('p', { id: 'miscfiles-list', textContent: 'The receiver lists no misc files (yet).' }));
    panel.buttons.append(api.button('Close', () => panel.close(), 'miscfiles-close'));
  },
};
