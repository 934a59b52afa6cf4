// The interface's own costs on loopback, against the real tvx-xfer and
// rcvrsim (built in $TVX_BUILD): how long the main page takes to load, and
// how long a console line takes to be drawn on an open page. RUNS (default 30)
// loads and lines; the median and the worst are printed.
import { startStation, openPage, closeBrowser } from '../tests/browser/harness.mjs';

const runs = Number(process.env.RUNS || 30);
const st = await startStation();
try {
  const page = await openPage(null);
  const loads = [];
  for (let i = 0; i < runs; i++) {
    await page.goto(st.url, { waitUntil: 'load' });
    // Loaded = the document, its scripts and the first state drawn.
    const t = await page.evaluate(async () => {
      const nav = performance.getEntriesByType('navigation')[0];
      while (!document.querySelector('#console') || !document.querySelector('#console').textContent)
        await new Promise((r) => setTimeout(r, 1));
      return Math.max(nav.loadEventEnd, performance.now()) - nav.startTime;
    });
    loads.push(t);
  }
  // A command that writes a console line, sent from the page; the time from
  // the request to the line drawn in the same page's console.
  const lines = await page.evaluate(async (n) => {
    const api = await import('/api.js');
    let waiter = null;
    new MutationObserver((records) => {
      for (const r of records)
        for (const node of r.addedNodes)
          if (waiter && node.textContent.includes(`enablemisc=${waiter.want}`)) {
            const w = waiter;
            waiter = null;
            w.resolve(performance.now());
          }
    }).observe(document.querySelector('#console'), { childList: true });
    const out = [];
    for (let i = 0; i < n; i++) {
      const want = i % 2 ? 0 : 1;
      const drawn = new Promise((resolve) => (waiter = { want, resolve }));
      const t0 = performance.now();
      await api.command(`Enable misc transfers ${want ? 'on' : 'off'}`);
      out.push((await drawn) - t0);
    }
    return out;
  }, runs);
  const show = (what, v, limit) => {
    v.sort((a, b) => a - b);
    const med = v[Math.floor(v.length / 2)];
    console.log(`${what}: median ${med.toFixed(1)} ms, worst ${v[v.length - 1].toFixed(1)} ms` +
      ` over ${v.length} (limit ${limit} ms)`);
  };
  show('main page load (document, scripts, first state)', loads, 200);
  show('console line from command to drawn on an open page', lines, 100);
} finally {
  await closeBrowser();
  await st.stop();
}
