// Export and import of the system info and the approved programs list in a
// real browser: the files are the browser's downloads and uploads.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startStation, openPage, closeBrowser, waitFor } from './harness.mjs';

after(closeBrowser);

async function openDialog(page, menu, item) {
  await page.click(`#menu-${menu}`);
  await page.click(`#dlg-${item}`);
}

async function download(page, selector) {
  const [saved] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  return [saved.suggestedFilename(), fs.readFileSync(await saved.path(), 'latin1')];
}

describe('a station with a rename and a base list', () => {
  let st;
  before(async () => {
    st = await startStation();
    assert.equal(st.command('Rename EXPW_TST1 Exported %m%d').status, 0);
  });
  after(() => st.stop());

  test('export downloads the export file; import uploads one and takes its renames', async () => {
    const page = await openPage(st.url);
    await page.click('#menu-file');
    const [name, text] = await download(page, '#dlg-export-system-info');
    assert.equal(name, 'export.txt');
    assert.match(text, /^#Telvox export\r\n/);
    assert.match(text, /\r\nSN 2001234\r\nDR /);
    assert.match(text, /\r\nNM EXPW_TST1 Exported %m%d\r\n/);

    const bad = path.join(st.dir, 'notes.txt');
    const good = path.join(st.dir, 'station.txt');
    fs.writeFileSync(bad, 'hello\r\n');
    // A byte that is not UTF-8 (a receiver's name) must travel both ways whole.
    fs.writeFileSync(good, text + 'NM IMPW_TST2 Caf\xe9 %m%d\r\n', 'latin1');
    await openDialog(page, 'file', 'import-system-info');
    await page.setInputFiles('#importsys-file', bad);
    await page.click('#importsys-import');
    await waitFor(async () => (await page.textContent('.panel .error')).includes('not a valid Telvox export file'),
      5000, 'the refusal');
    await page.setInputFiles('#importsys-file', good);
    await page.click('#importsys-import');
    await waitFor(async () => (await page.textContent('#importsys-report')).includes('-- temp folder'), 5000,
      'the import report');
    await page.click('#importsys-close');

    await page.click('#menu-file');
    const [, again] = await download(page, '#dlg-export-system-info');
    assert.match(again, /\r\nNM EXPW_TST1 Exported %m%d\r\n/);
    assert.match(again, /\r\nNM IMPW_TST2 Caf\xe9 %m%d\r\n/);
  });

  test('the approved programs are shown and saved as CSV or text by the name', async () => {
    const page = await openPage(st.url);
    await openDialog(page, 'view', 'approved-programs');
    await page.waitForSelector('#approved-list');
    assert.match(await page.textContent('#approved-list'), /MRNG_SHW5_##-##-##_01-01\.MP2\s+60:00  Morning Show/);
    for (const [file, want] of [
      ['list.csv', /^"CHNS_NEWS_##-##-##_01-01\.MP2",60:00,"News Hour"\r\n/m],
      ['list.txt', /^MRNG_SHW5_##-##-##_01-01\.MP2  60:00  Morning Show\r\n/m],
    ]) {
      await page.fill('#approved-name', file);
      const [name, text] = await download(page, '#approved-save');
      assert.equal(name, file);
      assert.match(text, want);
    }
  });
});
