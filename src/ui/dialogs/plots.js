// Plots: the EbNo readings with the red and yellow thresholds, and the
// deliveries per hour (files and megabytes) over the last days.
import { el, row, select, guard, script, stylesheet, every } from './fields.js';

const LIB = '/vendor/uplot/uPlot.iife.min.js';
const CSS = '/vendor/uplot/uPlot.min.css';
const WIDTH = 760;

// The EbNo series over at least the last six hours; the thresholds span
// them up to now.
function ebnodata(h) {
  const now = Math.floor(Date.now() / 1000);
  const t = [...h.t];
  const v = [...h.ebno];
  const from = now - 6 * 3600;
  if (!t.length || t[0] > from) {
    t.unshift(Math.min(from, (t[0] ?? now) - 1));
    v.unshift(null);
  }
  if (t[t.length - 1] < now) {
    t.push(now);
    v.push(null);
  }
  return [t, v, t.map(() => h.red), t.map(() => h.yellow)];
}

function ebnoplot(target, h) {
  return new window.uPlot({
    width: WIDTH, height: 260, title: 'EbNo (dB)',
    scales: { y: { range: (u, lo, hi) => [0, Math.max(hi ?? 0, h.yellow, h.red) + 2] } },
    series: [
      {},
      { label: 'EbNo', stroke: '#1060d0', width: 2, points: { show: true, size: 5 }, spanGaps: true },
      { label: 'red', stroke: '#ff0000', width: 1.5, dash: [6, 4], points: { show: false } },
      { label: 'yellow', stroke: '#d0b000', width: 1.5, dash: [6, 4], points: { show: false } },
    ],
  }, ebnodata(h), target);
}

function deliveryplot(target, d) {
  return new window.uPlot({
    width: WIDTH, height: 260, title: 'Deliveries per hour',
    scales: { n: { range: (u, lo, hi) => [0, Math.max(1, hi ?? 1)] }, mb: { range: (u, lo, hi) => [0, Math.max(1, hi ?? 1)] } },
    axes: [{}, { scale: 'n', label: 'files' }, { scale: 'mb', label: 'MB', side: 1, grid: { show: false } }],
    series: [
      {},
      { label: 'files', scale: 'n', stroke: '#208020', fill: 'rgba(32,128,32,0.35)',
        paths: window.uPlot.paths.bars({ size: [0.8, 40] }), points: { show: false } },
      { label: 'MB', scale: 'mb', stroke: '#8030c0', width: 2, points: { show: false } },
    ],
  }, [d.t, d.count, d.mb], target);
}

export default {
  async open(api) {
    const panel = api.openDialog('Plots');
    panel.classList.add('wide');
    const days = select('plots-days', ['1', '2', '3', '7', '14', '31'], '7');
    const ebno = el('div', { id: 'plots-ebno', className: 'plot' });
    const deliv = el('div', { id: 'plots-deliveries', className: 'plot' });
    panel.body.append(ebno, row('Deliveries over the last days', days), deliv);
    panel.buttons.append(api.button('Close', () => panel.close(), 'plots-close'));
    stylesheet(CSS);
    if (!(await guard(api, panel, () => script(LIB)))) return;
    let plots = [];
    const draw = async () => {
      const [h, d] = await Promise.all([
        guard(api, panel, () => api.get('ebnohist')),
        guard(api, panel, () => api.get('deliveries', { days: days.value })),
      ]);
      if (!h || !d || !panel.isConnected) return;
      for (const p of plots) p.destroy();
      plots = [ebnoplot(ebno, h), deliveryplot(deliv, d)];
      panel.dataset.drawn = String(Number(panel.dataset.drawn || 0) + 1);
    };
    days.addEventListener('change', draw);
    await draw();
    every(panel, 60000, draw);
  },
};
