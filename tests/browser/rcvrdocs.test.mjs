// The log explorer and the receiver's documents in a real browser: listed in
// their dialogs, opened in a tab of their own, saved as downloads.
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

// The tab a link opens, once its text is there.
async function opened(page, selector) {
  const [tab] = await Promise.all([page.context().waitForEvent('page'), page.click(selector)]);
  await tab.waitForLoadState();
  return tab;
}

describe('a station with its logs and the receiver\'s notes', () => {
  let st;
  before(async () => {
    st = await startStation();
  });
  after(() => st.stop());

  test('the log explorer lists the activity log, opens it in a tab and saves it', async () => {
    const page = await openPage(st.url);
    await openDialog(page, 'view', 'explore-log-files');
    await page.waitForSelector('#logfiles-list');
    const name = fs.readdirSync(path.join(st.data, 'logs')).find((n) => n.startsWith('activity'));
    const row = page.locator(`#logfiles-list tr[data-name="${name}"]`);
    assert.equal(await row.count(), 1);
    const id = (await row.locator('a').first().getAttribute('id')).replace(/-open$/, '');

    const tab = await opened(page, `#${id}-open`);
    assert.match(await tab.textContent('body'), /began monitoring/);
    await tab.close();

    const [saved] = await Promise.all([page.waitForEvent('download'), page.click(`#${id}-save`)]);
    assert.equal(saved.suggestedFilename(), name);
    const got = fs.readFileSync(await saved.path(), 'latin1');
    assert.ok(fs.readFileSync(path.join(st.data, 'logs', name), 'latin1').startsWith(got));
    assert.match(got, /began monitoring/);
  });

  test('a misc file of the receiver opens in a tab, fetched into the data folder', async () => {
    const page = await openPage(st.url);
    await openDialog(page, 'view', 'view-misc-files-on-rcvr');
    await page.waitForSelector('#miscfiles-list');
    const item = page.locator('#miscfiles-list li[data-name="NETNEWS.TXT"]');
    assert.equal(await item.count(), 1);
    const id = (await item.locator('a').first().getAttribute('id')).replace(/-open$/, '');
    fs.writeFileSync(path.join(st.rcvrDir, 'NETNEWS.TXT'), 'Fresh news for stations\r\n');

    const tab = await opened(page, `#${id}-open`);
    assert.equal((await tab.textContent('body')).trim(), 'Fresh news for stations');
    await tab.close();
    assert.equal(fs.readFileSync(path.join(st.data, 'NETNEWS.TXT'), 'latin1'), 'Fresh news for stations\r\n');
    await waitFor(() => st.consoleText().match(/accessing misc files\[\d+\] NETNEWS\.TXT\r\n/), 5000,
      'the console line');
  });
});
