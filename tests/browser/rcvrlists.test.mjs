// The receiver's lists in a real browser against the real programs: a
// playlist row edited and uploaded, and a program code change carried out
// from the name-change window with its lines arriving as they are made.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStation, openPage, closeBrowser, waitFor } from './harness.mjs';

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)),
  '../../tools/rcvrsim/fixtures');
const fixture = (name) => fs.readFileSync(path.join(fixtures, name));

after(closeBrowser);

test('a playlist row edited in the editor is uploaded to the receiver', async () => {
  const st = await startStation({ captures: { 'PLAYLIST.TXT': fixture('PLAYLIST.TXT') } });
  try {
    const page = await openPage(st.url);
    await page.click('#menu-settings');
    await page.click('#dlg-receiver-playlist');
    const row = '#playlist-rows tr:nth-child(2)';
    await page.waitForSelector(row);
    // The weekly program: Wednesday 13:00 becomes Thursday 14:30.
    assert.equal(await page.inputValue(`${row} .name`), 'WKLY_PGM3_##-##-##_01-01.MP2');
    assert.ok(await page.isChecked(`${row} .day3`));
    await page.uncheck(`${row} .day3`);
    await page.check(`${row} .day4`);
    await page.fill(`${row} .time`, '14:30:00');
    // The last row joins the one above as one more source of its program.
    await page.check('#playlist-rows tr:nth-child(4) .cont');
    await page.click('#playlist-save');
    await waitFor(async () => (await page.textContent('#playlist-status')) ===
      'Uploaded to the receiver', 10000, 'the upload');
    const text = fs.readFileSync(path.join(st.rcvrDir, 'PLAYLIST.TXT'), 'latin1');
    assert.match(text, /\r\n2,14:30:00 Every Thursday,P2,T12\r\n/);
    assert.match(text, /\r\n3,S3,S4\r\n/);
    assert.match(text, /\r\n\[NOTES\]\r\nkept as it stands\r\n/);
    // A bad time is refused with the row named, and nothing is uploaded.
    await page.fill(`${row} .time`, '14h30');
    await page.click('#playlist-save');
    await waitFor(async () => (await page.textContent('#playlist .error')).includes(
      'row 2: Time: hh:mm:ss'), 10000, 'the refusal');
    assert.equal(fs.readFileSync(path.join(st.rcvrDir, 'PLAYLIST.TXT'), 'latin1'), text);
  } finally {
    await st.stop();
  }
});

test('the name-change window makes the changes on Yes and shows its lines', async () => {
  const pl = fixture('PLAYLIST.TXT');
  const st = await startStation({ captures: {
    'PLAYLIST.TXT': pl, 'NAMECHANGE.TXT': fixture('NAMECHANGE.TXT'),
  } });
  try {
    // The refresh found the change: the window waits for its answer.
    const page = await openPage(st.url);
    await page.waitForSelector('#namechg-yes');
    assert.match(await page.textContent('#namechg-text'),
      /playlist contains WKLY_PGM3 - will be changed/);
    await page.click('#namechg-yes');
    await waitFor(async () => (await page.textContent('#namechg-text')).includes(
      'Changes completed'), 20000, 'the changes');
    const shown = await page.textContent('#namechg-text');
    assert.match(shown, /Making changes\.\.\.\r?\nchange 3: WKLY_PGM3 to WKLY_MAG3/);
    assert.match(shown, /namechg 1 WKLY_PGM3 to WKLY_MAG3 in playlist/);
    assert.ok(await page.isEnabled('#namechg-close'));
    await page.click('#namechg-close');
    await waitFor(async () => !(await page.$('#namechg')), 10000, 'the window closed');
    assert.deepEqual(fs.readFileSync(path.join(st.rcvrDir, 'PLAYLIST_PREV.TXT')), pl);
    assert.equal(fs.readFileSync(path.join(st.rcvrDir, 'PLAYLIST.TXT'), 'latin1'),
      pl.toString('latin1').replaceAll('WKLY_PGM3', 'WKLY_MAG3'));
    const log = fs.readFileSync(path.join(st.data, 'namechglog.txt'), 'latin1');
    assert.match(log, /bits 00000008\r\n/);
    // Done: a check finds nothing more to do.
    const r = st.command('Recheck name changes');
    assert.equal(r.status, 0);
    assert.match(r.out, /no pgm name changes found/);
  } finally {
    await st.stop();
  }
});
