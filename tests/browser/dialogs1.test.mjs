// The settings and schedule dialogs in a real browser against the real
// programs: what is typed and saved there is in the data folder's files.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startStation, openPage, closeBrowser, makeCapture, airdate, waitFor } from './harness.mjs';

// rename.bin as tvx-xfer writes it (src/core/settings.h): int32 byte length
// of the rename records, then 224-byte records of a 64-byte key and a
// 160-byte pattern, NUL-terminated; the times records follow.
const RENAMEREC = 224;
const KEYLEN = 64;
function renames(file) {
  const b = fs.readFileSync(file);
  const len = b.readInt32LE(0);
  const cstr = (buf) => buf.toString('latin1', 0, buf.indexOf(0) < 0 ? buf.length : buf.indexOf(0));
  const out = {};
  for (let at = 4; at + RENAMEREC <= 4 + len; at += RENAMEREC)
    out[cstr(b.subarray(at, at + KEYLEN))] = cstr(b.subarray(at + KEYLEN, at + RENAMEREC));
  return out;
}
// info.bin (src/core/settings.h): flags word at 0, output type int32 at 4.
const outtype = (file) => fs.readFileSync(file).readInt32LE(4);

// Opens a dialog from its menu.
async function openDialog(page, menu, item) {
  await page.click(`#menu-${menu}`);
  await page.click(`#dlg-${item}`);
}

after(closeBrowser);

test('a rename typed in the editor shows its preview, is saved and is in rename.bin', async () => {
  const date = airdate();
  const name = `ABCD_EFG5_${date}_01-01.MP2`;
  const st = await startStation({ captures: { [name]: makeCapture(1) } });
  try {
    const page = await openPage(st.url);
    await openDialog(page, 'settings', 'rename-files');
    await page.fill('#renames-newkey', 'ABCD_EFG5');
    await page.fill('#renames-newpat', 'EFG%M%d');
    // The capture the program knows under this key is the one previewed.
    assert.equal(await page.inputValue('#renames-capture'), name);
    const want = `EFG${date.slice(0, 2)}${date.slice(3, 5)}.mp2`;
    await waitFor(async () => (await page.textContent('#renames-preview')) === want, 10000,
      `the preview ${want}`);
    // An illegal code shows the editor's message and saves nothing.
    await page.fill('#renames-newpat', 'EFG%q');
    await waitFor(async () => (await page.textContent('#renames-preview')).includes(
      'Illegal local pattern - only m d y w 3 n z j p or 1 after %'), 10000, 'the refusal');
    await page.click('#renames-save');
    await waitFor(async () => (await page.textContent('#renames .error')).includes(
      'Illegal local pattern'), 10000, 'the save refused');
    assert.equal(fs.existsSync(path.join(st.data, 'rename.bin')) &&
      renames(path.join(st.data, 'rename.bin'))['ABCD_EFG5'], undefined);

    await page.fill('#renames-newpat', 'EFG%M%d');
    await page.click('#renames-save');
    await waitFor(async () => (await page.textContent('#renames-status')) === '1 change saved',
      10000, 'the save');
    assert.equal(renames(path.join(st.data, 'rename.bin'))['ABCD_EFG5'], 'EFG%m%d');
    // The saved row is listed back with its pattern.
    assert.equal(await page.inputValue('#renames-rows tr[data-key="ABCD_EFG5"] input.pat'),
      'EFG%m%d');
  } finally {
    await st.stop();
  }
});

test('the output type changed in System information is in info.bin', async () => {
  const st = await startStation();
  const info = path.join(st.data, 'info.bin');
  try {
    const page = await openPage(st.url);
    await openDialog(page, 'settings', 'system-info');
    await page.selectOption('#sysinfo-outtype', '2');
    // A blank serial number is refused with the dialog's message; nothing saved.
    const before = fs.readFileSync(info);
    await page.fill('#sysinfo-sn', '');
    await page.click('#sysinfo-save');
    await waitFor(async () => (await page.textContent('#sysinfo .error')) ===
      'IP/SN error: Values cannot be blank', 10000, 'the refusal');
    assert.deepEqual(fs.readFileSync(info), before);

    await page.fill('#sysinfo-sn', '2001234');
    await page.click('#sysinfo-save');
    await waitFor(async () => (await page.$('#sysinfo')) === null, 10000, 'the dialog closed');
    assert.equal(outtype(info), 2);
    // Opened again, it shows what was saved.
    await openDialog(page, 'settings', 'system-info');
    await page.waitForSelector('#sysinfo-outtype');
    assert.equal(await page.inputValue('#sysinfo-outtype'), '2');
  } finally {
    await st.stop();
  }
});
