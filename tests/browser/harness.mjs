// Browser tests of the web interface: the real tvx-xfer and rcvrsim (from
// build/, or $TVX_BUILD) on 127.0.0.1 with folders of their own, and
// Debian's chromium driven by playwright-core.
//
//   const st = await startStation({ conf: 'web_require_password = yes\n' });
//   const page = await openPage(st.url);
//   ...
//   await st.stop(); await closeBrowser();
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(root, process.env.TVX_BUILD || 'build');
export const XFER = path.join(build, 'tvx-xfer');
export const RCVRSIM = path.join(build, 'tools/rcvrsim/rcvrsim');
export const SN = '2001234';

// Polls cond (sync or async) every 50 ms until it gives a true value, which
// it returns; throws after ms with what in the message.
export async function waitFor(cond, ms = 20000, what = 'the condition') {
  const end = Date.now() + ms;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Today's air date as capture names carry it: MM-DD-YY.
export function airdate(d = new Date()) {
  const two = (n) => String(n).padStart(2, '0');
  return `${two(d.getMonth() + 1)}-${two(d.getDate())}-${two(d.getFullYear() % 100)}`;
}

function le32(n) {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(n);
  return b;
}

function field(text, width) {
  const b = Buffer.alloc(width);
  b.write(text, 'latin1');
  return b;
}

// A capture as the receiver keeps it: RIFF/WAVE with a 1024-byte cart chunk
// (title, artist, cut id) and the MP2 frames as "data".
export function wrapCapture(frames, title = 'Test program', cutid = 'TVX-TEST') {
  const cart = Buffer.concat([Buffer.from('0101'), field(title, 64), field('Telvox network', 64),
    field(cutid, 64), Buffer.alloc(1024 - 4 - 3 * 64)]);
  return Buffer.concat([Buffer.from('RIFF'), le32(4 + 8 + 1024 + 8 + frames.length),
    Buffer.from('WAVEcart'), le32(1024), cart, Buffer.from('data'), le32(frames.length), frames]);
}

// A capture of seconds of a tone (ffmpeg makes the frames).
export function makeCapture(seconds = 2, title = 'Test program', cutid = 'TVX-TEST') {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i',
    `sine=frequency=440:sample_rate=48000:duration=${seconds}`, '-ac', '2', '-c:a', 'mp2',
    '-b:a', '256k', '-f', 'mp2', 'pipe:1'], { maxBuffer: 64 << 20 });
  if (r.status !== 0) throw new Error(`ffmpeg: ${r.stderr}`);
  return wrapCapture(r.stdout, title, cutid);
}

function started(proc, file, pattern, what) {
  return waitFor(() => {
    if (proc.exitCode !== null) throw new Error(`${what} ended: ${fs.readFileSync(file, 'latin1')}`);
    const m = fs.readFileSync(file, 'latin1').match(pattern);
    return m && m;
  }, 20000, what);
}

function launch(bin, args, out, env) {
  const fd = fs.openSync(out, 'w');
  const p = spawn(bin, args, { env, stdio: ['ignore', fd, fd] });
  fs.closeSync(fd);
  return p;
}

async function end(proc) {
  if (!proc || proc.exitCode !== null || proc.signalCode) return;
  const gone = new Promise((r) => proc.once('exit', r));
  proc.kill('SIGTERM');
  const t = setTimeout(() => proc.kill('SIGKILL'), 15000);
  await gone;
  clearTimeout(t);
}

// The stand-in receiver over its folder and tvx-xfer against it, with the
// web interface on a free port of 127.0.0.1. captures: {name: bytes} on the
// receiver before the start; conf: more lines of tvx-xfer.conf (or a
// function of the stand-in's {web, udp} ports giving them); refreshed:
// wait for the first refresh (default true); fresh: no receiver values on
// the command line, so a fresh data folder serves the first-start page.
// st.simCommands() gives the commands the stand-in has received so far, one a line.
export async function startStation({ captures = {}, conf = '', refreshed = true, fresh = false } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvx-web-'));
  const [rcvrDir, data, dest] = ['receiver', 'data', 'dest'].map((d) => path.join(dir, d));
  for (const d of [rcvrDir, data, dest, 'run', 'cfg', 'tmp'].map((d) => path.resolve(dir, d)))
    fs.mkdirSync(d, { recursive: true });
  // What a receiver holds before any capture: the network's lists and notes
  // (a listing much shorter is taken for a broken one).
  for (const f of ['PLAYLIST9.TXT', 'BASELIST.TXT', 'LIVECARTINFO.TXT', 'QUETIMES.BIN'])
    fs.copyFileSync(path.join(root, 'tools/rcvrsim/fixtures', f), path.join(rcvrDir, f));
  for (const n of ['NETNEWS', 'SCHEDULE', 'HOLIDAYS', 'CONTACTS'])
    fs.writeFileSync(path.join(rcvrDir, `${n}.TXT`), `${n} for stations\r\n`);
  for (const [name, bytes] of Object.entries(captures))
    fs.writeFileSync(path.join(rcvrDir, name), bytes);
  const env = { ...process.env, XDG_RUNTIME_DIR: path.join(dir, 'run'),
    XDG_CONFIG_HOME: path.join(dir, 'cfg'), TMPDIR: path.join(dir, 'tmp') };
  for (const v of ['ProgramData', 'ALLUSERSPROFILE', 'TVX_ANSWERS']) delete env[v];

  const simout = path.join(dir, 'rcvrsim.txt');
  const cmdlog = path.join(dir, 'rcvrcmds.txt');
  const sim = launch(RCVRSIM, ['--root', rcvrDir, '--port', '0', '--sn', SN, '--ping', '0',
    '--command-log', cmdlog], simout, env);
  const [, port, web, udp] = await started(sim, simout,
    /127\.0\.0\.1:(\d+) .* web (-?\d+) udp (-?\d+)/, 'rcvrsim');
  const more = typeof conf === 'function' ? conf({ web: Number(web), udp: Number(udp) }) : conf;
  const conffile = path.join(data, 'tvx-xfer.conf');
  fs.writeFileSync(conffile, `receiver_port = ${port}\nweb_listen = 127.0.0.1:0\n${more}`);
  fs.chmodSync(conffile, 0o600);
  const consolefile = path.join(dir, 'console.txt');
  let xfer = null;
  try {
    return await startxfer();
  } catch (err) {
    await end(xfer);
    await end(sim);
    throw err;
  }

  async function startxfer() {
  xfer = launch(XFER, ['--data', data, '--console',
    ...(fresh ? [] : ['--sn', SN, '--ip', '127.0.0.1', '--dest', dest])], consolefile, env);
  const consoleText = () => fs.readFileSync(consolefile, 'latin1');
  const m = await started(xfer, consolefile, /web interface (on (\S+?)[\s(]|not started)/,
    'the web interface');
  const command = (line) => {
    const r = spawnSync(XFER, ['--data', data, '--command', line], { env, encoding: 'latin1' });
    return { status: r.status, out: r.stdout + r.stderr };
  };
  const station = {
    url: m[2] || null, dir, data, dest, rcvrDir, env, xfer, sim, consoleText, command,
    simCommands: () => (fs.existsSync(cmdlog) ? fs.readFileSync(cmdlog, 'latin1').split('\n')
      .filter(Boolean) : []),
    // A capture appears on the receiver whole, as a finished recording does.
    arrive(name, bytes) {
      const tmp = path.join(rcvrDir, `.${name}`);
      fs.writeFileSync(tmp, bytes);
      fs.renameSync(tmp, path.join(rcvrDir, name));
    },
    // Stops both and removes the folders (kept with TVX_KEEP_TMP=1).
    async stop() {
      await end(xfer);
      await end(sim);
      if (!process.env.TVX_KEEP_TMP) fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  if (refreshed && station.url && !fresh)
    await waitFor(() => command('status').out.includes(' ok, '), 30000, 'the first refresh');
  return station;
  }
}

let browser = null;

// A new page of Debian's chromium (one browser per test process) at url;
// the main page is returned once it has its session, so a test's own
// requests from it are never refused for want of one.
export async function openPage(url) {
  if (!browser)
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  const context = await browser.newContext();
  const page = await context.newPage();
  if (url) await page.goto(url);
  if (url && new URL(page.url()).pathname === '/')
    await page.waitForFunction(() => document.body.dataset.session === 'ready', null, { timeout: 20000 });
  return page;
}

export async function closeBrowser() {
  if (browser) await browser.close();
  browser = null;
}
