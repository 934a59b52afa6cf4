// Today's deliveries board, the failure banner and the page's health, in
// chromium against the real tvx-xfer and rcvrsim.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';
import { airdate, closeBrowser, makeCapture, openPage, startStation, waitFor } from './harness.mjs';

after(closeBrowser);

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const D = airdate();
const MMDD = D.slice(0, 2) + D.slice(3, 5);

function run(st, line) {
  const r = st.command(line);
  assert.equal(r.status, 0, `${line}: ${r.out}`);
  return r.out;
}

async function live(page) {
  await waitFor(async () => (await page.locator('#link').textContent()) === 'live', 10000,
    'the page\'s event stream');
}

const row = (page, code) => page.locator(`#board-rows tr[data-code="${code}"]`);

async function stateOf(page, code, want) {
  await waitFor(async () => (await row(page, code).count()) === 1
    && (await row(page, code).getAttribute('data-state')) === want, 30000, `${code} ${want}`);
  return (await row(page, code).textContent());
}

test('the board shows what became of each program; Deliver now, Retry and the failure banner work',
  async (t) => {
    const st = await startStation();
    t.after(() => st.stop());
    // Delivered: its time has passed. Timed: due at 23:59 today. Failed: its
    // local name is in a folder that does not exist yet. Misc: no rule.
    run(st, 'Rename BRDD_SHW3 BRDD%m%d');
    run(st, 'Transfer time BRDD_SHW3 00:00 0');
    run(st, 'Rename BRDT_SHW3 BRDT%m%d');
    run(st, 'Transfer time BRDT_SHW3 23:59 0');
    run(st, 'Rename BRDF_SHW3 later/BRDF%m%d');
    run(st, 'Transfer time BRDF_SHW3 00:00 0');
    const page = await openPage(st.url);
    await live(page);
    for (const k of ['BRDD_SHW3', 'BRDT_SHW3', 'BRDF_SHW3', 'BRDM_SHW3'])
      st.arrive(`${k}_${D}_01-01.MP2`, makeCapture(2, `Board ${k}`));

    const delivered = await stateOf(page, 'BRDD_SHW3', 'delivered');
    // As read back from the delivered file: the MP2 as received, 2 seconds.
    assert.match(delivered, /delivered \d\d:\d\d, MP2 48000 Hz 256 kbit\/s stereo, 0:02/);
    assert.match(await stateOf(page, 'BRDT_SHW3', 'timed'), /waiting for its time, 23:59/);
    assert.match(await stateOf(page, 'BRDM_SHW3', 'misc'), /waiting for a rule/);
    const failed = await stateOf(page, 'BRDF_SHW3', 'failed');
    assert.match(failed, /No such file or directory/);
    assert.equal(await row(page, 'BRDF_SHW3').getAttribute('class'), 'problem');
    assert.equal(await row(page, 'BRDF_SHW3').locator('.board-state')
      .evaluate((e) => getComputedStyle(e).color), 'rgb(204, 0, 0)');

    // The failure is loud: the banner, and status lists it.
    const banner = page.locator('#failbanner');
    await banner.waitFor({ state: 'visible', timeout: 10000 });
    assert.match(await banner.textContent(), new RegExp(`later/BRDF${MMDD}\\.mp2: .*No such file`));
    assert.match(run(st, 'status'), /Failed deliveries not acknowledged: 1\n {2}#\d+ .*BRDF_SHW3/);
    assert.match(run(st, 'Deliveries'), /! 00:00 BRDF_SHW3 failed/);

    // "Problems only" and the search.
    await page.check('#board-problems');
    await waitFor(async () => (await row(page, 'BRDD_SHW3').count()) === 0, 5000,
      'the delivered program hidden');
    assert.equal(await row(page, 'BRDF_SHW3').count(), 1);
    assert.equal(await page.locator('#board-rows tr:not(.problem)').count(), 0);
    await page.uncheck('#board-problems');
    await page.fill('#board-search', 'brdt');
    await waitFor(async () => (await page.locator('#board-rows tr').count()) === 1, 5000,
      'only BRDT_SHW3');
    await page.fill('#board-search', '');

    // The main page with the board, for the README.
    await page.setViewportSize({ width: 1400, height: 1000 });
    fs.mkdirSync(path.join(root, 'docs'), { recursive: true });
    await page.screenshot({ path: path.join(root, 'docs/main-page.png'), fullPage: false });

    // The banner stays across a reload until acknowledged.
    await page.reload();
    await live(page);
    await banner.waitFor({ state: 'visible', timeout: 10000 });
    await page.click('#failbanner-ack');
    await banner.waitFor({ state: 'hidden', timeout: 10000 });
    assert.doesNotMatch(run(st, 'status'), /Failed deliveries not acknowledged/);

    // Retry once the folder is there; Deliver now for the misc capture.
    fs.mkdirSync(path.join(st.dest, 'later'));
    await page.click(`[id="board-retry-BRDF_SHW3_${D}_01-01.MP2"]`);
    await stateOf(page, 'BRDF_SHW3', 'delivered');
    assert.ok(fs.existsSync(path.join(st.dest, 'later', `BRDF${MMDD}.mp2`)));
    await page.click(`[id="board-deliver-BRDM_SHW3_${D}_01-01.MP2"]`);
    await stateOf(page, 'BRDM_SHW3', 'delivered');
    assert.ok(fs.existsSync(path.join(st.dest, `BRDM_SHW3_${D}_01-01.mp2`)));

    // Make a rule opens the rename editor for the program's key.
    st.arrive(`BRDN_SHW3_${D}_01-01.MP2`, makeCapture(1));
    await stateOf(page, 'BRDN_SHW3', 'misc');
    await page.click(`[id="board-rule-BRDN_SHW3_${D}_01-01.MP2"]`);
    assert.equal(await page.inputValue('#renames-newkey', { timeout: 10000 }), 'BRDN_SHW3');
    assert.equal(await page.inputValue('#renames-capture'), `BRDN_SHW3_${D}_01-01.MP2`);

    // Yesterday has none of them.
    await page.click('#renames-close');
    await page.click('#board-yesterday');
    await waitFor(async () => (await page.locator('#board-rows tr').count()) === 0, 10000,
      'yesterday\'s empty board');
  });

test('before the first contact the indicators are grey and status is not ok; a shut-down page greys out',
  async (t) => {
    // A receiver port where nothing listens: no contact is ever made.
    const st = await startStation({ conf: 'receiver_port = 1\n', refreshed: false });
    t.after(() => st.stop());
    const page = await openPage(st.url);
    await live(page);
    const out = st.command('status');
    assert.equal(out.status, 3, out.out);
    assert.match(out.out, /^Health: UNHEALTHY\n {2}receiver not reached yet/);
    for (const ind of ['ebno', 'rcvr-inet', 'temp', 'dest'])
      assert.equal(await page.locator(`#ind-${ind}`).getAttribute('data-state'), 'grey', ind);
    st.xfer.kill('SIGTERM');
    await page.locator('#shutdown').waitFor({ state: 'visible', timeout: 20000 });
    assert.equal(await page.evaluate(() => document.body.classList.contains('shutdown')), true);
  });
