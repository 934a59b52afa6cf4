// node bench/web.mjs BUILD MP2 RUNS COUNT
//
// What the web interface costs. A running tvx-xfer (from BUILD) against
// rcvrsim on 127.0.0.1, with the browser tests' harness and Debian's
// chromium:
//   - COUNT captures (the MP2 as receiver captures) delivered as wav44100hq,
//     timed from their arrival on the receiver to the last file in the
//     destination, with no page open and with three pages open, in turn
//     (the order swapped each round); best of RUNS each;
//   - a console line on an open page: from the page sending a command whose
//     first step writes the line, to the line in the page's console (the
//     line itself travels less than this);
//   - the main page on loopback: from the navigation to the page showing
//     the state it fetched.
import fs from 'node:fs';
import path from 'node:path';

const [build, mp2, runsArg, countArg] = process.argv.slice(2);
if (!build || !mp2) {
  console.error('usage: node bench/web.mjs BUILD MP2 RUNS COUNT');
  process.exit(2);
}
process.env.TVX_BUILD = path.resolve(build);
const { closeBrowser, openPage, startStation, waitFor, wrapCapture } =
  await import('../tests/browser/harness.mjs');
const runs = Number(runsArg || 3), count = Number(countArg || 20);

const st = await startStation();
for (const c of ['Output type wav44100hq', 'Option keepcart on'])
  if (st.command(c).status !== 0) throw new Error(`${c} failed`);
const capfile = path.join(st.dir, 'capture.MP2');
fs.writeFileSync(capfile, wrapCapture(fs.readFileSync(mp2), 'Benchmark', 'BENCH-001'));
const day = (() => {
  const d = new Date(), two = (n) => String(n).padStart(2, '0');
  return `${two(d.getMonth() + 1)}-${two(d.getDate())}-${two(d.getFullYear() % 100)}`;
})();

async function live(page) {
  await waitFor(async () => (await page.locator('#link').textContent()) === 'live', 10000, 'live');
}

// Seconds from the captures' arrival to the last delivered file.
async function deliver(codes) {
  for (const c of codes)
    if (st.command(`Transfer time ${c} 00:00`).status !== 0) throw new Error('transfer time');
  const names = codes.map((c) => `${c}_${day}_01-01.MP2`);
  for (const n of names) fs.linkSync(capfile, path.join(st.rcvrDir, `.${n}`));
  const t0 = performance.now();
  for (const n of names) fs.renameSync(path.join(st.rcvrDir, `.${n}`), path.join(st.rcvrDir, n));
  const outs = names.map((n) => path.join(st.dest, `${n.slice(0, -4)}.wav`));
  await waitFor(() => outs.every((o) => fs.existsSync(o)), 600000, 'the deliveries');
  const t = (performance.now() - t0) / 1000;
  for (let i = 0; i < names.length; i++) {
    fs.unlinkSync(outs[i]);
    fs.unlinkSync(path.join(st.rcvrDir, names[i]));
  }
  return t;
}

const best = {};
const keep = (k, t) => { best[k] = Math.min(best[k] ?? Infinity, t); };
for (let r = 1; r <= runs; r++) {
  for (const pages of r % 2 ? [0, 3] : [3, 0]) {
    const open = [];
    for (let i = 0; i < pages; i++) open.push(await openPage(st.url));
    for (const p of open) await live(p);
    keep(pages, await deliver(Array.from({ length: count }, (_, i) => `W${pages}${r}${i}_PGM3`)));
    for (const p of open) await p.context().close();
  }
  console.log(`round ${r}: no page ${best[0].toFixed(2)} s, three pages ${best[3].toFixed(2)} s`);
}

// The console line: "Enable misc transfers off" writes "i=0 enablemisc=0" first.
const page = await openPage(st.url);
await live(page);
const lat = [];
for (let i = 0; i < 30; i++)
  lat.push(await page.evaluate(async () => {
    const api = await import('/api.js');
    const c = document.getElementById('console');
    const before = c.textContent.length;
    let t0 = 0;
    const seen = new Promise((resolve) => {
      const obs = new MutationObserver(() => {
        if (c.textContent.slice(before).includes('enablemisc=0')) {
          obs.disconnect();
          resolve(performance.now() - t0);
        }
      });
      obs.observe(c, { childList: true, characterData: true, subtree: true });
    });
    t0 = performance.now();
    api.command('Enable misc transfers off');
    return seen;
  }));
await page.context().close();

// The main page: navigation to its state shown.
const loads = [];
for (let i = 0; i < 20; i++) {
  const p = await openPage();
  const t0 = performance.now();
  await p.goto(st.url);
  await p.waitForFunction(() => document.getElementById('queuefiles').textContent !== '' &&
    document.getElementById('title').textContent.includes(' 1.'));
  loads.push(performance.now() - t0);
  await p.context().close();
}
await closeBrowser();
await st.stop();

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
console.log(`${count} captures of ${(fs.statSync(mp2).size / 1e6).toFixed(1)} MB, best of ${runs} rounds`);
console.log(`deliveries with three pages open ${best[3].toFixed(2)} s / with none ${best[0].toFixed(2)} s` +
  ` = ${(best[3] / best[0]).toFixed(3)}`);
console.log(`console line to an open page: median ${median(lat).toFixed(1)} ms, ` +
  `worst ${Math.max(...lat).toFixed(1)} ms of ${lat.length}`);
console.log(`main page on loopback, navigation to its state shown: median ${median(loads).toFixed(0)} ms,` +
  ` best ${Math.min(...loads).toFixed(0)} ms of ${loads.length}`);
