// The player and Tmap window and the files on receiver window in a real
// browser against the real tvx-xfer and stand-in receiver.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startStation, openPage, closeBrowser, waitFor, airdate, makeCapture, SN } from './harness.mjs';

after(closeBrowser);

async function openDialog(page, menu, item) {
  await page.click(`#menu-${menu}`);
  await page.click(`#dlg-${item}`);
}

test('saving Tmaps asks the danger question once and the receiver gets each change by UDP', async () => {
  const st = await startStation({ conf: ({ udp }) => `udp_target = 127.0.0.1\nudp_port = ${udp}\n` });
  try {
    assert.equal(st.command('Option tmapEdit on').status, 0);
    const page = await openPage(st.url);
    await openDialog(page, 'tools', 'play-any-file-edit-tmaps');
    await page.locator('#player-tmap-2:not([disabled])').waitFor();
    assert.equal(await page.inputValue('#player-tmap-2'), '3'); // as the receiver reported it
    const udp = (cmd) => `UDP SYSTEMCOMMAND:${SN}:${cmd}`;

    await page.selectOption('#player-tmap-2', '0');
    await page.locator('#player-save:not([disabled])').waitFor();
    await page.click('#player-save');
    await page.locator('.question', { hasText: 'Changing your Tmaps can really mess things up' }).waitFor();
    await page.click('#question-yes');
    await page.locator('.question').waitFor({ state: 'detached' });
    await waitFor(() => st.simCommands().includes(udp('TMAP2 T1')), 10000, 'TMAP2 T1');

    // The second save in the window goes without asking.
    await page.selectOption('#player-tmap-3', '4');
    await page.locator('#player-save:not([disabled])').waitFor();
    await page.click('#player-save');
    await waitFor(() => st.simCommands().includes(udp('TMAP3 T2L')), 10000, 'TMAP3 T2L');
    await page.locator('#player-save[disabled]').waitFor();
    assert.equal(await page.locator('.question').count(), 0);
    assert.deepEqual(st.simCommands().filter((c) => c.startsWith('UDP ')),
      [udp('TMAP2 T1'), udp('TMAP3 T2L')]);
    await page.click('#player-close');
  } finally {
    await st.stop();
  }
});

test('"Save as" delivers the selected file to a path of this machine, the record keeping its name', async () => {
  const st = await startStation();
  try {
    const capture = `SAVE_TEST_${airdate()}_01-01.MP2`;
    st.arrive(capture, makeCapture(1));
    // Without a rename it is a misc file: listed, never delivered by itself.
    await waitFor(() => st.command('Files/Transfers').out.includes(`${capture}  misc`), 30000, 'the capture');
    const before = st.command('Files/Transfers').out.split('\n').find((l) => l.startsWith(capture));
    const folder = path.join(st.dir, 'saved');
    fs.mkdirSync(folder);

    const page = await openPage(st.url);
    await openDialog(page, 'view', 'files-transfers');
    await page.click(`#files-list .line:has-text("${capture}")`);
    await page.fill('#files-saveas-path', path.join(folder, 'show'));
    await page.click('#files-saveas');
    const saved = path.join(folder, 'show.mp2');
    await waitFor(() => fs.existsSync(saved), 30000, 'show.mp2');
    assert.equal(fs.readFileSync(saved).subarray(0, 4).toString(), 'RIFF');
    assert.deepEqual(fs.readdirSync(folder), ['show.mp2']);
    assert.deepEqual(fs.readdirSync(st.dest), []);
    const listed = st.command('Files/Transfers').out.split('\n').find((l) => l.startsWith(capture));
    assert.equal(listed, before);

    // A folder that is not there: the message, nothing queued.
    await page.fill('#files-saveas-path', path.join(folder, 'none', 'show'));
    await page.click('#files-saveas');
    await page.locator('#files .error', { hasText: 'ERROR in Xfers/saveas' }).waitFor();
  } finally {
    await st.stop();
  }
});
