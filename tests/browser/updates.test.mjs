// The "UI updates" dialog in a real browser: the receiver's installers newest
// first with their descriptions; the one chosen is copied, and a copy that
// cannot run here is refused while the program keeps running.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStation, openPage, closeBrowser, waitFor } from './harness.mjs';

after(closeBrowser);

test('the versions newest first; a Windows installer chosen is refused and the program goes on', async () => {
  const st = await startStation({
    captures: {
      'UPDATES.TXT': '1.10.2- faster deliveries\r\n',
      '_TVX-XFER-1.9.0-INSTALL.EXE': 'MZ' + 'w'.repeat(3000),
      '_TVX-XFER-1.10.2-INSTALL.EXE': 'MZ' + 'w'.repeat(3000),
    },
  });
  try {
    const page = await openPage(st.url);
    await page.click('#menu-help');
    await page.click('#cmd-ui-updates');
    await page.waitForSelector('#uiupdates-choice label');
    const labels = await page.locator('#uiupdates-choice label').allTextContents();
    assert.deepEqual(labels.map((l) => l.trim()), ['1.10.2- faster deliveries', '1.9.0-']);
    assert.match(await page.textContent('#uiupdates'), /Current version 1\.36\.6 built /);
    await page.check('#uiupdates-choice-1');
    await page.click('#uiupdates-ok');
    await waitFor(() => /refused: it is neither a Linux program nor a script/.test(st.consoleText()),
      20000, 'the refusal');
    // Still running, its queue going again.
    const status = st.command('status').out;
    assert.match(status, /Transfer queue: /);
    assert.doesNotMatch(status, /, not started/);
  } finally {
    await st.stop();
  }
});
