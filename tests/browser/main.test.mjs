// The main window in chromium against the real tvx-xfer and rcvrsim.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { after, test } from 'node:test';
import {
  XFER, airdate, closeBrowser, makeCapture, openPage, startStation, waitFor,
} from './harness.mjs';

after(closeBrowser);

const D = airdate();
const MMDD = D.slice(0, 2) + D.slice(3, 5);

// The station's row for a program: its local name and a transfer time that
// has passed (so a capture is queued at once).
function program(st, key, pattern) {
  for (const c of [`Rename ${key} ${pattern}`, `Transfer time ${key} 00:00`]) {
    const r = st.command(c);
    assert.equal(r.status, 0, `${c}: ${r.out}`);
  }
}

async function live(page) {
  await waitFor(async () => (await page.locator('#link').textContent()) === 'live', 10000,
    'the page\'s event stream');
}

test('a capture on the receiver shows in the activity list and arrives, without a reload',
  async (t) => {
    const st = await startStation();
    t.after(() => st.stop());
    program(st, 'WEBT_SHW3', 'WEBT%m%d');
    const page = await openPage(st.url);
    await live(page);
    // The weekly backup's slot, planned at start-up.
    assert.match(await page.locator('#nextbackup').textContent(), /^\d+\/\d+ \d\d:\d\d:\d\d$/);
    await page.evaluate(() => { window.sameload = true; });
    const name = `WEBT_SHW3_${D}_01-01.MP2`;
    const lcl = `WEBT${MMDD}.mp2`;
    st.arrive(name, makeCapture(2));
    await waitFor(() => fs.existsSync(path.join(st.dest, lcl)), 30000, `${lcl} in the destination`);
    await page.locator('#activity li', { hasText: name }).first().waitFor({ timeout: 10000 });
    await page.locator('#console', { hasText: lcl }).waitFor({ state: 'attached', timeout: 10000 });
    assert.equal(await page.evaluate(() => window.sameload), true, 'the page was not reloaded');
    // The receiver answered: the Lan indicator is green, in green.
    const lan = page.locator('#ind-lan');
    assert.equal(await lan.getAttribute('data-state'), 'green');
    assert.equal(await lan.evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(0, 255, 0)');
  });

test('the destination folder is checked: the temporary folder is refused beside the field',
  async (t) => {
    const st = await startStation();
    t.after(() => st.stop());
    const [page, other] = [await openPage(st.url), await openPage(st.url)];
    await live(page);
    await page.click('#destdir');
    assert.equal(await page.inputValue('#destform-folder'), st.dest);
    await page.fill('#destform-folder', path.join(st.dir, 'tmp') + '/');
    await page.click('#destform-ok');
    const err = page.locator('#destform-folder-error');
    await err.waitFor({ timeout: 10000 });
    assert.match(await err.textContent(),
      /Local directory cannot be the same as your temp directory: 1 - many automation systems ingest files/);
    assert.equal(await page.getAttribute('#destform-folder', 'aria-invalid'), 'true');
    // The refusal is this dialog's: no box on this page or any other.
    assert.equal(await page.locator('.question').count(), 0);
    assert.equal(await other.locator('.question').count(), 0);
    // A folder that exists and may be written is taken.
    const dest2 = path.join(st.dir, 'dest2');
    fs.mkdirSync(dest2);
    await page.fill('#destform-folder', dest2);
    await page.press('#destform-folder', 'Enter');
    await page.locator('#message', { hasText: `destination ${dest2}` }).waitFor({ timeout: 10000 });
    await waitFor(async () => {
      await page.click('#destdir');
      const v = await page.inputValue('#destform-folder');
      await page.click('#destform-cancel');
      return v === dest2;
    }, 10000, 'the new destination in the page');
  });

test('the quit question is answered on the pages: the first answer wins, No keeps it running',
  async (t) => {
    const st = await startStation();
    t.after(() => st.stop());
    const [one, two] = [await openPage(st.url), await openPage(st.url)];
    await live(one);
    await live(two);
    await one.click('#exit');
    for (const p of [one, two])
      await p.locator('.question', { hasText: 'Are you sure you want to quit' })
        .waitFor({ timeout: 10000 });
    await two.click('#question-no');
    await one.locator('.question').waitFor({ state: 'detached', timeout: 10000 });
    await one.locator('#message', { hasText: 'not closed' }).waitFor({ timeout: 10000 });
    assert.equal(st.xfer.exitCode, null, 'tvx-xfer still runs');
    assert.match(fs.readFileSync(path.join(st.dir, 'console.txt'), 'latin1'),
      /Close interface program\?: Are you sure you want to quit[\s\S]*? -- no/);
    // The question and its answer are the console's: the station's activity
    // log holds events.
    const logs = path.join(st.data, 'logs');
    for (const text of [await one.locator('#activity').textContent(),
      ...fs.readdirSync(logs).map((f) => fs.readFileSync(path.join(logs, f), 'latin1'))])
      assert.doesNotMatch(text, /Are you sure you want to quit/);
    // Yes ends it.
    await one.click('#exit');
    await one.click('#question-yes');
    await waitFor(() => st.xfer.exitCode !== null, 20000, 'tvx-xfer to stop');
    assert.equal(st.xfer.exitCode, 0);
    for (const p of [one, two])
      await p.locator('#link', { hasText: 'tvx-xfer has shut down' }).waitFor({ timeout: 10000 });
  });

test('queue editing: a click on a line moves that file to the front', async (t) => {
  const st = await startStation();
  t.after(() => st.stop());
  const page = await openPage(st.url);
  await live(page);
  await page.click('#pause');
  await waitFor(() => page.locator('#pause').isChecked(), 10000, 'the queue to pause');
  const keys = ['QEDA_SHW3', 'QEDB_SHW3', 'QEDC_SHW3'];
  for (const k of keys) program(st, k, `${k.slice(0, 4)}%m%d`);
  for (const k of keys) st.arrive(`${k}_${D}_01-01.MP2`, makeCapture(1));
  const lines = page.locator('#queue li');
  await waitFor(async () => (await lines.count()) === 3, 30000, 'three files in the queue');
  assert.match(await lines.nth(0).textContent(), /^QEDA_SHW3/);

  // Editing off: a click only logs, a double-click says editing is off.
  await lines.nth(1).click();
  await page.locator('#console', { hasText: /item 1 queueout=\d+ in=\d+/ })
    .waitFor({ state: 'attached', timeout: 10000 });
  await lines.nth(1).dblclick();
  await page.locator('.question', { hasText: 'Queue editing is disabled' }).waitFor({ timeout: 10000 });
  await page.click('#question-ok');
  assert.match(await lines.nth(0).textContent(), /^QEDA_SHW3/);

  await page.click('#editqueue');
  await page.locator('#startqueue').waitFor({ state: 'visible', timeout: 10000 });
  assert.match(await page.locator('#countdown').textContent(), /Queue restart in \d+ sec/);
  await lines.nth(2).click();
  await waitFor(async () => /^QEDC_SHW3/.test(await lines.nth(0).textContent()), 10000,
    'QEDC_SHW3 at the front');
  assert.match(await lines.nth(1).textContent(), /^QEDA_SHW3/);
  assert.match(st.consoleText(), /move list item 2 to top/);
  // Start queue ends the editing at once.
  await page.click('#startqueue');
  await page.locator('#startqueue').waitFor({ state: 'hidden', timeout: 10000 });
});

test('only the address with the access token opens the interface; web url prints it', async (t) => {
  const st = await startStation({ refreshed: false });
  t.after(() => st.stop());
  const { origin, searchParams } = new URL(st.url);
  assert.match(searchParams.get('token'), /^[0-9a-f]{64}$/);
  assert.deepEqual(st.command('web url'), { status: 0, out: `${st.url}\n` });
  for (const p of ['/', '/main.js', '/api/state', '/?token=0'])
    assert.equal((await fetch(origin + p)).status, 403, p);
  const page = await openPage(st.url);
  await live(page);
  assert.equal(page.url(), `${origin}/`, 'the token stays out of the address bar');
  // A logout ends the session: the page is refused from then on.
  await page.click('#logout');
  await page.waitForLoadState();
  await waitFor(async () => (await page.textContent('body')).includes('web url'), 10000, 'the refusal');
});

function freeport() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

test('open to the LAN without a password hash, nothing is served and it says why', async (t) => {
  const port = await freeport();
  const st = await startStation({ conf: `web_listen = 0.0.0.0:${port}\n` });
  t.after(() => st.stop());
  assert.equal(st.url, null);
  const why = `web interface not started: listening on 0.0.0.0:${port} needs web_password_hash`;
  assert.ok(st.consoleText().includes(why), st.consoleText());
  const logs = fs.readdirSync(path.join(st.data, 'logs'));
  assert.ok(logs.some((f) => fs.readFileSync(path.join(st.data, 'logs', f), 'latin1').includes(why)));
  // Nothing listens on the port (asked on 127.0.0.1 only).
  await assert.rejects(fetch(`http://127.0.0.1:${port}/`));
});

test('with a password every page and command waits for the login', async (t) => {
  const made = spawnSync(XFER, ['--set-web-password'], { input: 'tower 42 clear\n', encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  assert.match(made.stdout, /^web_password_hash = pbkdf2-sha256\$\d+\$[0-9a-f]{32}\$[0-9a-f]{64}\n$/);
  const st = await startStation({ conf: `${made.stdout}web_require_password = yes\n` });
  t.after(() => st.stop());
  const page = await openPage(st.url);
  assert.match(page.url(), /\/login\.html$/);
  const refused = await page.evaluate(async () => {
    const out = {};
    for (const p of ['/main.js', '/api.js', '/dialogs/index.js', '/api/state', '/api/events'])
      out[`GET ${p}`] = (await fetch(p)).status;
    for (const [p, body] of [['/api/command', { line: 'Exit' }], ['/api/answer', { id: 1, answer: 'yes' }]])
      out[`POST ${p}`] = (await fetch(p, { method: 'POST', body: JSON.stringify(body) })).status;
    const home = await fetch('/');
    out['GET / lands on'] = new URL(home.url).pathname;
    return out;
  });
  assert.deepEqual(refused, {
    'GET /main.js': 401, 'GET /api.js': 401, 'GET /dialogs/index.js': 401, 'GET /api/state': 401,
    'GET /api/events': 401, 'POST /api/command': 401, 'POST /api/answer': 401,
    'GET / lands on': '/login.html',
  });
  assert.equal(st.xfer.exitCode, null);

  await page.fill('#login-password', 'tower 42 Clear');
  await page.click('#login-submit');
  await page.locator('#login-error', { hasText: 'wrong password' }).waitFor({ timeout: 10000 });
  await page.fill('#login-password', 'tower 42 clear');
  await page.click('#login-submit');
  await page.waitForURL(/\/$/, { timeout: 10000 });
  await live(page);
  await page.click('#pause');
  await waitFor(() => page.locator('#pause').isChecked(), 10000, 'the queue to pause');
  assert.match(st.command('status').out, /Transfer queue: .*paused/);
});
