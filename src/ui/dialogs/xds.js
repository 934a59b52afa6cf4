// "XDS receiver": the link's settings as the station gave them (System info
// and tvx-xfer.conf) and the receiver's status report, read on request.
import { el, row, guard, byId, every } from './fields.js';

export default {
  async open(api) {
    const panel = api.openDialog('XDS receiver');
    const info = el('div', { id: 'xds-info' });
    const status = el('div', { id: 'xds-status' });
    const report = el('pre', { id: 'xds-report', className: 'report' });
    panel.body.append(info, status, report);
    const show = (s) => {
      if (!s) return;
      info.replaceChildren(
        row('Enabled', el('span', {}, s.enabled ? 'yes' : 'no (System info: Enable XDS)')),
        row('Address', s.ip ? el('a', { id: 'xds-web', href: `http://${s.ip}`, target: '_blank', rel: 'noopener' },
          `${s.ip} (XDS receiver's web page)`) : el('span', {}, 'Fill in your XDS receiver IP in the System info menu')),
        row('Ports', el('span', {}, `console ${s.cmdport}, web ${s.webport}`)),
        row('Login line', el('span', {}, s.login ? 'set' : 'not set (xds_login in tvx-xfer.conf)')),
        row('Titles', el('span', {}, `${s.titles} (xdstitles.txt), artist ${s.artist || '(none)'}`)),
      );
      status.textContent = s.status;
      report.textContent = s.report;
      byId(panel, 'xds-read').disabled = s.reading;
    };
    panel.buttons.append(
      api.button('Read status report', async () => show(await guard(api, panel, () => api.post('xdsreport', {}))), 'xds-read'),
      api.button('Close', () => panel.close(), 'xds-close'),
    );
    show(await guard(api, panel, () => api.get('xds')));
    every(panel, 1000, async () => show(await guard(api, panel, () => api.get('xds'))));
  },
};
