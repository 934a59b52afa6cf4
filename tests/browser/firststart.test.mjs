// The first-start page of a fresh installation, in a real browser: each of
// its four ways ends on the main window of the program it set up; Cancel
// ends the program with nothing set up.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStation, openPage, closeBrowser, waitFor, SN } from './harness.mjs';

after(closeBrowser);

const servers = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../servers');

function exportText(date, rename) {
  return `#Telvox export\r\n#${date}\r\n#UI rev 1.36.6 on computer studio linux\r\n`
    + `IP 10.9.9.9\r\nSN ${SN}\r\nDR /no/such/folder\r\nNM ${rename}\r\n`;
}

const status = (page) => page.textContent('#firststart-status');
const untilStatus = (page, text) =>
  waitFor(async () => (await status(page)).includes(text), 40000, `the status "${text}"`);

// Import with the values shown (the folder typed in): the page goes on to
// the main window of the program it set up.
async function importAndStart(page, st, renames) {
  assert.equal(await page.inputValue('#firststart-infosn'), SN);
  assert.match(await page.textContent('#firststart-renames'), renames);
  await page.fill('#firststart-infoip', '127.0.0.1');
  await page.fill('#firststart-infodest', st.dest);
  await page.click('#firststart-import');
  await started(page, st);
}

async function started(page, st) {
  await page.waitForURL((u) => u.pathname === '/' && !u.search, { timeout: 30000 });
  await waitFor(async () => (await page.title()) === `tvx-xfer ${SN}`, 20000, 'the main window');
  assert.ok(fs.existsSync(path.join(st.data, 'info.bin')));
  assert.match(st.consoleText(), new RegExp(`sn=${SN}\r\nip=127.0.0.1\r\nlcldir=${st.dest}\r\n`));
}

describe('a fresh installation on the first-start page', () => {
  test('from a file of this disk, the receiver, the backup site, typed in; cancelled', async () => {
    // An export file chosen in the browser; a file that is not one first.
    let st = await startStation({ fresh: true });
    try {
      // The page's access rules are every page's: the address without the
      // access token reads nothing.
      assert.equal((await fetch(st.url.split('?')[0])).status, 403);
      const page = await openPage(st.url);
      await untilStatus(page, 'This appears to be a fresh installation of the Telvox UI.');
      const bad = path.join(st.dir, 'notes.txt');
      const good = path.join(st.dir, 'station.txt');
      fs.writeFileSync(bad, 'hello\r\n');
      fs.writeFileSync(good, exportText('3/7/2026 9:05:04', 'DISK_SHW1 from disk'));
      await page.setInputFiles('#firststart-file', bad);
      await untilStatus(page, 'Error importing file. Try again?');
      await page.setInputFiles('#firststart-file', good);
      await untilStatus(page, 'Import this file?\n(you can change the SN or IP)');
      assert.equal(await page.textContent('#firststart-date'), '3/7/2026 9:05:04');
      assert.equal(await page.textContent('#firststart-savedby'), 'UI rev 1.36.6 on computer studio linux');
      await importAndStart(page, st, /DISK_SHW1\s+from disk/);
      assert.match(fs.readFileSync(path.join(st.data, 'rename.bin'), 'latin1'), /from disk/);
    } finally {
      await st.stop();
    }

    // EXPORT.TXT of the receiver.
    st = await startStation({ fresh: true,
      captures: { 'EXPORT.TXT': exportText('12/5/2026 2:00:00', 'RCVR_SHW1 from receiver') } });
    try {
      const page = await openPage(st.url);
      await page.click('#firststart-receiver');
      await untilStatus(page, "Enter your receiver's SN and IP\nWe can look for an export file there.");
      await page.fill('#firststart-sn', '2010001'); // beyond the receivers' serial numbers
      await page.fill('#firststart-ip', '127.0.0.1');
      await page.click('#firststart-ok');
      await waitFor(async () => (await page.textContent('#firststart-msg')).includes('invalid SN'), 5000, 'the refusal');
      await page.fill('#firststart-sn', SN);
      await page.click('#firststart-ok');
      await untilStatus(page, 'Do you want to import this file from your receiver?');
      await importAndStart(page, st, /RCVR_SHW1\s+from receiver/);
    } finally {
      await st.stop();
    }

    // The backup site: the newest of two installations' backups.
    const ftpdir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvx-ftpd-'));
    const r = spawnSync('bash', [path.join(servers, 'vsftpd.sh'), 'start', ftpdir], { encoding: 'latin1' });
    assert.equal(r.status, 0, r.stdout + r.stderr);
    const ftp = Object.fromEntries(r.stdout.split('\n').filter((l) => l.includes('=')).map((l) => l.split('=')));
    try {
      const now = Date.now() / 1000;
      for (const [folder, file, date, rename, age] of [
        ['2001234_studio1', 'export48.txt', '11/28/2026 5:43:20', 'OLD_SHW1 older', 14],
        ['2001234_studio2', 'export49.txt', '12/5/2026 5:43:20', 'NEW_SHW1 newer', 7],
        ['2001234_studio3', 'export50.txt', '', '', 1]]) {
        const dir = path.join(ftp.home, folder, 'export');
        fs.mkdirSync(dir, { recursive: true });
        fs.writeFileSync(path.join(dir, file), date ? exportText(date, rename) : 'not an export\r\n');
        fs.utimesSync(path.join(dir, file), now - age * 86400, now - age * 86400);
      }
      spawnSync('chmod', ['-R', 'a+rX', ftp.home]);
      st = await startStation({ fresh: true, conf: `backup_ftp_host = 127.0.0.1\nbackup_ftp_port = ${ftp.port}\n`
        + `backup_user = ${ftp.user}\nbackup_password = ${ftp.password}\n` });
      const page = await openPage(st.url);
      await page.click('#firststart-backup');
      await untilStatus(page, 'We will search the Telvox backup site for an export file.');
      await page.fill('#firststart-sn', SN);
      await page.click('#firststart-ok');
      await untilStatus(page, 'Select an import file to view');
      assert.match(await page.textContent('#firststart-text'),
        /CPUs matching the serial number\n\n2001234_studio1\n2001234_studio2\n2001234_studio3\n/);
      const entries = await page.$$eval('#firststart-backups option', (o) => o.map((e) => e.textContent));
      assert.equal(entries[0], 'Select an export file to view');
      assert.match(entries[1], /  2001234_studio3\/export\/export50\.txt$/);
      assert.match(entries[2], /  2001234_studio2\/export\/export49\.txt$/);
      assert.match(entries[3], /  2001234_studio1\/export\/export48\.txt$/);
      assert.ok(await page.isDisabled('#firststart-import'));
      // One that is not an export file leaves Import off, also after a
      // good one was shown.
      await page.selectOption('#firststart-backups', '1');
      await untilStatus(page, 'You can select another export file to view');
      assert.ok(await page.isEnabled('#firststart-import'));
      await page.selectOption('#firststart-backups', '0');
      await untilStatus(page, 'Could not import file from receiver\nPlease select another');
      assert.ok(await page.isDisabled('#firststart-import'));
      await page.selectOption('#firststart-backups', '1');
      await untilStatus(page, 'You can select another export file to view');
      assert.equal(await page.textContent('#firststart-date'), '12/5/2026 5:43:20');
      await importAndStart(page, st, /NEW_SHW1\s+newer/);
    } finally {
      if (st) await st.stop();
      spawnSync('bash', [path.join(servers, 'vsftpd.sh'), 'stop', ftpdir]);
      fs.rmSync(ftpdir, { recursive: true, force: true });
    }

    // Typed in: each value is checked.
    st = await startStation({ fresh: true });
    try {
      const page = await openPage(st.url);
      await page.click('#firststart-manual');
      await untilStatus(page, 'and browse for a folder to save the audio files into');
      await page.fill('#firststart-sn', '2010001'); // accepted when typed in
      await page.fill('#firststart-ip', '');
      await page.click('#firststart-ok');
      await waitFor(async () => (await page.textContent('#firststart-msg')) === 'IP cannot be blank', 5000, 'the refusal');
      await page.fill('#firststart-sn', SN);
      await page.fill('#firststart-ip', '127.0.0.1');
      await page.fill('#firststart-dest', st.dest);
      await page.click('#firststart-ok');
      await started(page, st);
    } finally {
      await st.stop();
    }

    // Cancel: the program ends with status 2 and has set nothing up.
    st = await startStation({ fresh: true });
    try {
      const page = await openPage(st.url);
      await page.click('#firststart-manual');
      await page.click('#firststart-cancel');
      await waitFor(() => st.xfer.exitCode !== null, 20000, 'the program to end');
      assert.equal(st.xfer.exitCode, 2);
      assert.deepEqual(fs.readdirSync(st.data).sort(), ['help', 'olys', 'tvx-xfer.conf']);
    } finally {
      await st.stop();
    }
  });
});
