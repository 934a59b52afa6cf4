// The report entries and "FTP file to support" in a real browser: a chosen
// report reaches the receiver, the months field shows only where it applies,
// and the support ring is shown as it fills.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startStation, openPage, closeBrowser, waitFor } from './harness.mjs';

after(closeBrowser);

test('a report goes to the receiver; a mailed log asks for months; a file waits in the support ring', async () => {
  const st = await startStation();
  try {
    const page = await openPage(st.url);
    await page.click('#menu-tools');
    await page.click('#dlg-upload-a-report-to-rcvr');
    await page.waitForSelector('#reports-kind');
    await page.selectOption('#reports-kind', 'chainsrpt');
    await page.click('#reports-send');
    await waitFor(async () => (await page.textContent('#reports-said')).includes('request queued: upload chainsrpt'),
      5000, 'the queued request');
    const rpt = path.join(st.rcvrDir, 'CHAINSRPT.TXT');
    await waitFor(() => fs.existsSync(rpt), 20000, 'CHAINSRPT.TXT on the receiver');
    assert.match(fs.readFileSync(rpt, 'latin1'), /^UI 1\.36\.6 rev .* Reporting chains\r\nDate: /);
    await page.click('#reports-close');

    await page.click('#menu-tools');
    await page.click('#dlg-email-a-report-to-support');
    await page.waitForSelector('#reports-kind');
    // Months only for a mailed activity or FTP log.
    assert.equal(await page.isVisible('#reports-n'), true);
    await page.selectOption('#reports-kind', 'debug');
    assert.equal(await page.isVisible('#reports-n'), false);
    await page.selectOption('#reports-kind', 'ftplog');
    await page.fill('#reports-n', '40');
    await page.click('#reports-send');
    await waitFor(async () => (await page.textContent('#reports .error')).includes('n must be a whole number from -11 to 12'), 5000, 'the refusal');
    await page.fill('#reports-n', '-1');
    await page.click('#reports-send');
    await waitFor(async () => (await page.textContent('#reports-said')).includes('request queued: email ftplog -1'),
      5000, 'the queued request');
    // This station has no support address: the mail fails naming the key.
    await waitFor(() => st.consoleText().includes('report not mailed: set support_email in tvx-xfer.conf'),
      20000, 'the missing address');
    assert.match(st.consoleText(), /prev=-1\r\n(email ftplog for month=\d+\r\n){2}/);
    await page.click('#reports-close');

    await page.click('#menu-ftp');
    await page.click('#dlg-ftp-file-to-support');
    await waitFor(async () => (await page.textContent('#ftpsupport-queued')) === '(none waiting)', 5000, 'the ring');
    await page.fill('#ftpsupport-name', 'ONE.MP2');
    await page.click('#ftpsupport-queue');
    await waitFor(async () => (await page.textContent('#ftpsupport-queued')) === 'ONE.MP2', 5000, 'the queued name');
    assert.match(st.command('FTP file to support').out, /1 files waiting for the support upload\n  ONE\.MP2\n/);
  } finally {
    await st.stop();
  }
});
