// The plots and the FTP site manager in a real browser against the real
// tvx-xfer and stand-in receiver.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStation, openPage, closeBrowser, waitFor, airdate, makeCapture } from './harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
after(closeBrowser);

// Opens a dialog from its menu.
async function openDialog(page, menu, item) {
  await page.click(`#menu-${menu}`);
  await page.click(`#dlg-${item}`);
}

// Counts the pixels of each plot's canvas that match the colour tests.
function pixels(page, selector, tests) {
  return page.evaluate(({ selector, tests }) => {
    const c = document.querySelector(`${selector} canvas`);
    const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    const fns = Object.fromEntries(Object.entries(tests).map(([k, src]) => [k, new Function('r', 'g', 'b', 'a', `return ${src}`)]));
    const n = Object.fromEntries(Object.keys(tests).map((k) => [k, 0]));
    for (let i = 0; i < data.length; i += 4)
      for (const k in fns) if (fns[k](data[i], data[i + 1], data[i + 2], data[i + 3])) n[k]++;
    return n;
  }, { selector, tests });
}

test('the vendored uPlot is the pinned package', () => {
  for (const f of ['uPlot.iife.min.js', 'uPlot.min.css'])
    assert.ok(fs.readFileSync(path.join(root, 'node_modules/uplot/dist', f))
      .equals(fs.readFileSync(path.join(root, 'src/ui/vendor/uplot', f))), f);
});

describe('a station that has delivered a capture', () => {
  const capture = `PLOT_TEST_${airdate()}_01-01.MP2`;
  let st;
  before(async () => {
    st = await startStation();
    // A program whose transfer time has passed: its capture is delivered at once.
    for (const c of ['Rename PLOT_TEST PLOT%m%d', 'Transfer time PLOT_TEST 00:00'])
      assert.equal(st.command(c).status, 0, c);
    st.arrive(capture, makeCapture(1));
    await waitFor(() => fs.readdirSync(st.dest).length > 0, 30000, 'the delivery');
  });
  after(() => st.stop());

  test('the EbNo and deliveries plots draw their readings', async () => {
    const page = await openPage(st.url);
    await waitFor(async () => (await page.evaluate(() => fetch('/api/ebnohist').then((r) => r.json()))).t.length > 0,
      30000, 'an EbNo reading');
    await openDialog(page, 'view', 'plots');
    await page.waitForSelector('.panel[data-drawn]');
    const ebno = await pixels(page, '#plots-ebno', {
      reading: 'a > 200 && b > 150 && r < 80 && g < 140', // the EbNo series
      red: 'a > 200 && r > 200 && g < 60 && b < 60',
      yellow: 'a > 200 && r > 170 && g > 140 && b < 60',
    });
    for (const k of ['reading', 'red', 'yellow']) assert.ok(ebno[k] > 0, `EbNo plot: no ${k} pixels`);
    const deliv = await pixels(page, '#plots-deliveries', { bars: 'a > 40 && g > 100 && r < 80 && b < 80' });
    assert.ok(deliv.bars > 0, 'deliveries plot: no bar drawn');
  });

  test('a receiver file picked in "Check an mp2 file" shows its report', async () => {
    const page = await openPage(st.url);
    await openDialog(page, 'tools', 'check-an-mp2-file');
    await page.locator('#mp2check-pick option', { hasText: capture }).waitFor({ state: 'attached' });
    await page.selectOption('#mp2check-pick', capture);
    await page.click('#mp2check-run');
    await page.locator('#mp2check-state', { hasText: 'done' }).waitFor({ timeout: 30000 });
    const report = await page.textContent('#mp2check-report');
    assert.match(report, new RegExp(`^verifying ${capture}\r?\nsizes `));
    assert.match(report, /title {10}'Test program'/);
    assert.match(report, /samplerate 48000 bitrate 256 frsize 768/);
    assert.match(report, /\d+ frames checked, 0 bad/);
  });
});

test('an FTP site added from the page is in the sites database', async () => {
  const st = await startStation({ refreshed: false });
  try {
    const page = await openPage(st.url);
    await openDialog(page, 'ftp', 'ftp-sites');
    await page.waitForSelector('#ftpsites-savesite');
    await page.fill('#ftpsites-name', 'Network feed');
    await page.fill('#ftpsites-host', '127.0.0.1');
    await page.fill('#ftpsites-user', 'station');
    await page.fill('#ftpsites-password', 'secret');
    // Refused first: the port is out of range, nothing is saved.
    await page.fill('#ftpsites-port', '70000');
    await page.click('#ftpsites-savesite');
    await waitFor(async () => (await page.textContent('.panel .error')).includes('port must be a whole number'), 5000, 'the refusal');
    const ftpdata = path.join(st.data, 'ftpdata');
    assert.ok(!fs.existsSync(ftpdata) || !fs.readFileSync(ftpdata, 'latin1').includes('Network feed'));
    await page.fill('#ftpsites-port', '2121');
    await page.selectOption('#ftpsites-mode', '2');
    await page.click('#ftpsites-savesite');
    await waitFor(() => fs.existsSync(ftpdata) && fs.readFileSync(ftpdata).length >= 4 + 332, 5000, 'ftpdata');
    const d = fs.readFileSync(ftpdata);
    const text = (off, len) => d.subarray(off, off + len).toString('latin1').replace(/\0.*$/s, '');
    assert.equal(text(4 + 4, 64), 'Network feed');
    assert.equal(text(4 + 68, 64), '127.0.0.1');
    assert.equal(d[4 + 259], 2); // FTPS
    assert.equal(d.readUInt16LE(4 + 268), 2121);
    await waitFor(async () => (await page.textContent('#ftpsites-list')).includes('Network feed'), 5000,
      'the site in the list');
    // The export goes to the browser as a file to save, not to a path here.
    const [saved] = await Promise.all([page.waitForEvent('download'), page.click('#ftpsites-export')]);
    assert.equal(saved.suggestedFilename(), 'ftpexport.txt');
    const exported = fs.readFileSync(await saved.path(), 'latin1');
    assert.match(exported, /^\/\/FTPSITE\r\n/);
    assert.match(exported, /\r\nsn Network feed\r\nsh 127\.0\.0\.1\r\n/);

    // Deleting asks first; No keeps it, Yes deletes it.
    await page.selectOption('#ftpsites-list', { label: 'Network feed  FTPS (tls)  127.0.0.1' });
    for (const answer of ['no', 'yes']) {
      await page.click('#ftpsites-deletesite');
      await page.locator('.question', { hasText: 'Delete site Network feed and 0 programs?' }).waitFor();
      await page.click(`#question-${answer}`);
      await page.locator('.question').waitFor({ state: 'detached' });
      if (answer === 'no') {
        await waitFor(async () => (await page.textContent('.panel .error')) === 'not deleted', 5000, 'the refusal');
        assert.ok(fs.readFileSync(ftpdata, 'latin1').includes('Network feed'));
      }
    }
    await waitFor(() => fs.readFileSync(ftpdata).length === 4, 5000, 'ftpdata without the site');
  } finally {
    await st.stop();
  }
});
