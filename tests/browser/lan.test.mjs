// The interface as a machine on the LAN sees it: a network namespace with a
// veth pair made here (addresses on its two ends only, removed afterwards),
// tvx-xfer serving on the host's end, and chromium running inside the
// namespace. Needs root and `ip netns`; skipped otherwise.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { chromium } from 'playwright-core';
import { XFER, startStation, waitFor } from './harness.mjs';

const ns = `tvxlan${process.pid}`;
const hostif = `tvxh${process.pid}`;
const nsif = `tvxn${process.pid}`;
const net3 = `10.200.${process.pid % 250}`;
const HOST = `${net3}.1`;
const why = process.getuid?.() !== 0 ? 'needs root'
  : spawnSync('ip', ['netns', 'list']).status !== 0 ? 'needs `ip netns`' : '';

function ip(...args) {
  const r = spawnSync('ip', args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`ip ${args.join(' ')}: ${r.stderr}`);
}

// A port free on the host's end of the pair.
function freeport() {
  return new Promise((resolve, reject) => {
    const s = net.createServer().on('error', reject).listen(0, HOST, () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

describe('from a machine on the LAN', { skip: why || false }, () => {
  let browser;
  let dir;
  before(async () => {
    ip('netns', 'add', ns);
    ip('link', 'add', hostif, 'type', 'veth', 'peer', 'name', nsif);
    ip('link', 'set', nsif, 'netns', ns);
    ip('addr', 'add', `${HOST}/30`, 'dev', hostif);
    ip('link', 'set', hostif, 'up');
    ip('-n', ns, 'addr', 'add', `${net3}.2/30`, 'dev', nsif);
    ip('-n', ns, 'link', 'set', nsif, 'up');
    ip('-n', ns, 'link', 'set', 'lo', 'up');
    // The browser runs inside the namespace: its only way out is the pair.
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvx-lan-'));
    const inns = path.join(dir, 'chromium-in-ns');
    fs.writeFileSync(inns, `#!/bin/sh\nexec ip netns exec ${ns} /usr/bin/chromium "$@"\n`, { mode: 0o755 });
    browser = await chromium.launch({ executablePath: inns, args: ['--no-sandbox'] });
  });
  after(async () => {
    if (browser) await browser.close();
    spawnSync('ip', ['netns', 'del', ns]); // takes the pair with it
    spawnSync('ip', ['link', 'del', hostif]);
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test('without the password hash nothing is served there', async (t) => {
    const port = await freeport();
    const st = await startStation({ conf: `web_listen = ${HOST}:${port}\n`, refreshed: false });
    t.after(() => st.stop());
    assert.equal(st.url, null);
    assert.ok(st.consoleText().includes(`web interface not started: listening on ${HOST}:${port} needs web_password_hash`));
    const page = await (await browser.newContext()).newPage();
    await assert.rejects(page.goto(`http://${HOST}:${port}/`), /ERR_CONNECTION_REFUSED/);
  });

  test('with it every page and command waits for the login', async (t) => {
    const made = spawnSync(XFER, ['--set-web-password'], { input: 'tower 42 clear\n', encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
    const port = await freeport();
    const st = await startStation({ conf: `${made.stdout}web_listen = ${HOST}:${port}\n` });
    t.after(() => st.stop());
    assert.equal(st.url, `http://${HOST}:${port}/`);
    const page = await (await browser.newContext()).newPage();
    await page.goto(st.url);
    assert.match(page.url(), /\/login\.html$/);
    const refused = await page.evaluate(async () => {
      const out = {};
      for (const p of ['/', '/index.html', '/main.js', '/api.js', '/dialogs/plots.js', '/api/state',
        '/api/events', '/api/console', '/api/ftpsites/export', `/?token=${'0'.repeat(64)}`]) {
        const r = await fetch(p, { redirect: 'manual' });
        out[`GET ${p}`] = r.type === 'opaqueredirect' ? 'to login' : r.status;
      }
      for (const [p, body] of [['/api/command', { line: 'Pause queue on' }], ['/api/answer', { id: 1, answer: 'yes' }],
        ['/api/logout', {}], ['/api/ftpsites/import', { path: '/etc/passwd' }]])
        out[`POST ${p}`] = (await fetch(p, { method: 'POST', body: JSON.stringify(body) })).status;
      return out;
    });
    for (const [what, status] of Object.entries(refused))
      assert.ok(status === 401 || (status === 'to login' && /GET \/(index\.html|\?token=.*)?$/.test(what)),
        `${what}: ${status}`);
    assert.doesNotMatch(st.command('status').out, /Transfer queue: .*paused/);

    await page.fill('#login-password', 'tower 42 clear');
    await page.click('#login-submit');
    await page.waitForURL(/\/$/, { timeout: 10000 });
    await waitFor(async () => (await page.locator('#link').textContent()) === 'live', 10000, 'the event stream');
    await page.click('#pause');
    await waitFor(() => /Transfer queue: .*paused/.test(st.command('status').out), 10000, 'the queue to pause');
  });
});
