// "Explore log files": the monthly activity and FTP logs of the data
// folder, each opened in a tab of its own or saved by the browser.
import { el, load } from './fields.js';

export function filelinks(id, route, name) {
  const href = `/api/${route}?name=${encodeURIComponent(name)}`;
  return el('span', { className: 'links' },
    el('a', { href, target: '_blank', rel: 'noopener', id: `${id}-open`, textContent: 'Open' }), ' ',
    el('a', { href: `${href}&download=1`, download: name, id: `${id}-save`, textContent: 'Download' }));
}

export default {
  async open(api) {
    const [panel, d] = await load(api, 'Explore log files', 'logfiles', 'logs', {}, true);
    if (!d) return;
    const rows = d.files.map((f, i) => el('tr', { dataset: { name: f.name } },
      el('td', { textContent: f.name }), el('td', { textContent: String(f.size), className: 'num' }),
      el('td', { textContent: f.time }), el('td', {}, filelinks(`logfiles-${i}`, 'logs/file', f.name))));
    panel.body.append(el('p', { textContent: d.folder }),
      d.files.length
        ? el('table', { id: 'logfiles-list', className: 'grid' },
          el('tr', {}, ...['File', 'Bytes', 'Changed', ''].map((t) => el('th', { textContent: t }))), ...rows)
        : el('p', { id: 'logfiles-list', textContent: 'No log files yet.' }));
    panel.buttons.append(api.button('Close', () => panel.close(), 'logfiles-close'));
  },
};
