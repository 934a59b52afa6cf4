// "Rss feed": the network's news items (date, type, title), the selected
// item's text and its web page in a new tab, the refresh interval menu,
// "Refresh now" and "Rebuild data", and the read's text box.
import { el, row, select, guard, byId, every } from './fields.js';

const INTERVALS = [
  { value: '0', label: 'Off' }, { value: '5', label: '5 min' }, { value: '10', label: '10 min' },
  { value: '15', label: '15 min' }, { value: '20', label: '20 min' }, { value: '30', label: '30 min' },
  { value: '45', label: '45 min' }, { value: '60', label: '60 min' },
];

export default {
  async open(api) {
    const panel = api.openDialog('Rss feed');
    panel.classList.add('wide');
    const list = el('select', { id: 'rss-list', size: 12, className: 'mono' });
    const interval = select('rss-interval', INTERVALS, '15');
    const itemtext = el('pre', { id: 'rss-item', className: 'report' });
    const box = el('pre', { id: 'rss-box', className: 'report' });
    const status = el('div', { id: 'rss-status' });
    let link = '';
    const openlink = api.button("Open item's web page", () => {
      if (!window.open(link, '_blank', 'noopener')) api.showError(panel, 'ERROR OPENING LINK');
    }, 'rss-open');
    openlink.disabled = true;
    panel.body.append(
      status,
      row('Refresh interval', interval),
      el('div', { id: 'rss-header', className: 'mono' }, 'Date   Time Typ Title'),
      list, itemtext, box,
    );
    let shown = '';
    const show = (s) => {
      if (!s) return;
      if (!s.configured) status.textContent = 'The RSS feed is not configured (rss_host in tvx-xfer.conf).';
      else status.textContent = s.status;
      const lines = s.items.map((i) => i.line).join('\n');
      if (lines !== shown) {
        shown = lines;
        const keep = list.value;
        list.replaceChildren(...s.items.map((it, i) => el('option', { value: String(i) }, it.line)));
        if (keep && Number(keep) < s.items.length) list.value = keep;
      }
      box.textContent = s.box;
    };
    list.addEventListener('change', async () => {
      const r = await guard(api, panel, () => api.get('rssitem', { i: list.value }));
      if (!r) return;
      itemtext.textContent = r.text;
      link = r.link;
      openlink.disabled = !link;
    });
    interval.addEventListener('change', async () => {
      show(await guard(api, panel, () => api.post('rssinterval', { minutes: Number(interval.value) })));
    });
    const refresh = (rebuild) => async () => {
      if (rebuild) {
        itemtext.textContent = '';
        openlink.disabled = true;
      }
      show(await guard(api, panel, () => api.post('rssrefresh', { rebuild })));
    };
    const close = panel.close;
    panel.close = () => {
      api.post('rssclose', {}).catch(() => {});
      close();
    };
    panel.buttons.append(
      openlink,
      api.button('Refresh now', refresh(false), 'rss-refresh'),
      api.button('Rebuild data', refresh(true), 'rss-rebuild'),
      api.button('Close', () => panel.close(), 'rss-close'),
    );
    const s = await guard(api, panel, () => api.post('rssopen', {}));
    show(s);
    if (s) interval.value = String(s.minutes);
    every(panel, 1000, async () => show(await guard(api, panel, () => api.get('rss'))));
  },
};
