// The main window's controls in chromium against the real tvx-xfer and
// rcvrsim: the commands' dialogs, the keyboard, a phone-sized screen and
// the activity list's reading aids.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { airdate, closeBrowser, makeCapture, openPage, startStation, waitFor } from './harness.mjs';

after(closeBrowser);

async function live(page) {
  await waitFor(async () => (await page.locator('#link').textContent()) === 'live', 10000,
    'the page\'s event stream');
}

async function entry(page, menu, id) {
  await page.click(`#menu-${menu}`);
  await page.click(`#${id}`);
}

const focused = (page) => page.evaluate(() => document.activeElement?.id || '');

test('menu entries: one each, a dialog with the current values, a refusal beside its field',
  async (t) => {
    // A capture without a transfer time (misc) for the rename editor to decide again.
    const misc = `CHNG_SHW3_${airdate()}_01-01.MP2`;
    const st = await startStation({ captures: { [misc]: makeCapture(1) } });
    t.after(() => st.stop());
    for (const c of ['Option keepcart on', 'Output type 1', 'Show http headers'])
      assert.equal(st.command(c).status, 0, c);
    const page = await openPage(st.url);
    await live(page);

    // No entry twice: a command a dialog offers is listed as that dialog only.
    const labels = await page.$$eval('nav .items button', (bs) => bs.map((b) => b.textContent));
    assert.deepEqual(labels.filter((l, i) => labels.indexOf(l) !== i), []);
    for (const gone of ['cmd-system-errs', 'cmd-ftp-status', 'cmd-ftp-hourly', 'cmd-export-system-info',
      'cmd-import-system-info', 'cmd-show-approved-programs', 'cmd-rename', 'cmd-transfer-time',
      'cmd-look-up-an-error-number', 'cmd-status-emails', 'cmd-add-site', 'cmd-rss-feed', 'cmd-rss-item'])
      assert.equal(await page.locator(`#${gone}`).count(), 0, gone);

    // Every entry of a command that takes a value opens real controls, never
    // a field for the command's syntax.
    const { commands } = await page.evaluate(async () => (await import('/api.js')).get('state'));
    for (const c of commands.filter((x) => x.args)) {
      const id = `cmd-${c.name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '')}`;
      const item = page.locator(`#${id}`);
      if (!(await item.count())) continue;
      const menu = await item.evaluate((e) => e.closest('.menu').firstChild.id);
      await page.click(`#${menu}`);
      await item.click();
      const panel = page.locator('.overlay .panel').last();
      await panel.waitFor({ timeout: 10000 });
      assert.equal(await page.locator('#cmd-args').count(), 0, `${c.name} asks for its syntax`);
      assert.doesNotMatch(await panel.textContent(), /\w\|\w|NAME on|0-5/, c.name);
      await page.keyboard.press('Escape');
      await panel.waitFor({ state: 'detached', timeout: 10000 });
    }

    // Option: the options' boxes as they are; XDS without an XDS address is
    // refused beside its box, on this page only.
    await entry(page, 'settings', 'cmd-option');
    await page.locator('#options-keepcart').waitFor({ timeout: 10000 });
    assert.equal(await page.isChecked('#options-keepcart'), true);
    assert.equal(await page.isChecked('#options-fmtchunk'), false);
    // Two cutID choices at once are refused before anything is sent.
    await page.check('#options-nocutid');
    await page.check('#options-catcutid');
    await page.click('#options-ok');
    await page.locator('#options-catcutid-error', { hasText: 'Choose one cutID option' }).waitFor({ timeout: 10000 });
    await page.uncheck('#options-nocutid');
    await page.uncheck('#options-catcutid');
    await page.check('#options-xds');
    await page.click('#options-ok');
    const refusal = page.locator('#options-xds-error');
    await refusal.waitFor({ timeout: 10000 });
    assert.match(await refusal.textContent(), /IP address cannot be blank/);
    assert.equal(await page.locator('.question').count(), 0);
    await page.uncheck('#options-xds');
    await page.check('#options-fmtchunk');
    await page.click('#options-ok');
    await page.locator('#options').waitFor({ state: 'detached', timeout: 10000 });
    await entry(page, 'settings', 'cmd-option');
    await page.locator('#options-fmtchunk').waitFor({ timeout: 10000 });
    assert.equal(await page.isChecked('#options-fmtchunk'), true);
    assert.equal(await page.isChecked('#options-xds'), false);
    await page.click('#options-cancel');

    // A dialog's refusal that names its field shows beside that field.
    await entry(page, 'settings', 'dlg-system-info');
    await page.locator('#sysinfo-sn').waitFor({ timeout: 10000 });
    await page.fill('#sysinfo-sn', 'SN-1');
    await page.click('#sysinfo-save');
    await page.locator('#sysinfo-sn-error', { hasText: 'Serial number: letters and digits only' })
      .waitFor({ timeout: 10000 });
    assert.equal(await page.textContent('#sysinfo .error'), '');
    await page.click('#sysinfo-cancel');

    // Output type: the six types, the current one chosen.
    await entry(page, 'settings', 'cmd-output-type');
    await page.locator('#outtype-choice-1').waitFor({ timeout: 10000 });
    assert.equal(await page.locator('#outtype-choice input[type=radio]').count(), 6);
    assert.equal(await page.isChecked('#outtype-choice-1'), true);
    await page.check('#outtype-choice-3');
    await page.click('#outtype-ok');
    await page.locator('#message', { hasText: 'output type' }).waitFor({ timeout: 10000 });
    await entry(page, 'settings', 'cmd-output-type');
    await page.locator('#outtype-choice-3').waitFor({ timeout: 10000 });
    assert.equal(await page.isChecked('#outtype-choice-3'), true);
    await page.click('#outtype-cancel');

    // Show http headers: a switch, as the command left it.
    await entry(page, 'settings', 'cmd-show-http-headers');
    await page.locator('#httpform-on').waitFor({ timeout: 10000 });
    assert.equal(await page.isChecked('#httpform-on'), true);
    await page.click('#httpform-cancel');

    // Transfer time in the rename editor: "none" takes the time away, and a
    // retroactive change decides the files already received again, as the
    // commands do.
    assert.equal(st.command('Transfer time NONE_SHW3 05:00').status, 0);
    await entry(page, 'settings', 'dlg-rename-files');
    const time = page.locator('#renames-rows tr[data-key="NONE_SHW3"] input.time');
    assert.equal(await time.inputValue(), '05:00');
    await time.fill('none');
    await page.fill('#renames-newkey', 'CHNG_SHW3');
    await page.fill('#renames-newtime', '00:00');
    await page.check('#renames-retro');
    await page.click('#renames-save');
    await page.locator('#renames-status', { hasText: '2 changes saved' }).waitFor({ timeout: 10000 });
    const rows = (await page.evaluate(async () => (await import('/api.js')).get('renames'))).rows;
    assert.equal(rows.find((r) => r.key === 'NONE_SHW3')?.time || '', '');
    await page.locator('#activity li', { hasText: `chng ${misc}` }).first().waitFor({ state: 'attached', timeout: 10000 });
    await page.click('#renames-close');

    // Enable misc transfers: a switch in its current position.
    await entry(page, 'queue', 'cmd-enable-misc-transfers');
    const sw = page.locator('#miscform-on');
    assert.equal(await sw.getAttribute('role'), 'switch');
    assert.equal(await sw.isChecked(), await page.isChecked('#misc'));
    await sw.check();
    await page.click('#miscform-ok');
    await waitFor(() => page.isChecked('#misc'), 10000, 'misc transfers on');

    // The destination clean-up lists the old files.
    await entry(page, 'tools', 'cmd-cleanup-dest-folder');
    await page.locator('#cleanup-status', { hasText: '0 files older than 7 days' }).waitFor({ timeout: 10000 });
    await page.click('#cleanup-close');

  });

test('keyboard: arrows in the menus, Esc, the focus kept in a dialog, indicators by Tab',
  async (t) => {
    const st = await startStation();
    t.after(() => st.stop());
    const page = await openPage(st.url);
    await live(page);

    // Arrows open a menu and move in it; Right goes to the next menu; Esc
    // closes it and leaves the focus on its name.
    await page.focus('#menu-file');
    await page.keyboard.press('ArrowDown');
    const file = await page.$$eval('#menu-file + .items button', (bs) => bs.map((b) => b.id));
    assert.equal(await focused(page), file[0]);
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(page), file[1]);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(page), file[file.length - 1]);
    await page.keyboard.press('ArrowRight');
    const second = await page.$eval('nav .menu.open > button', (b) => b.id);
    assert.notEqual(second, 'menu-file');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('nav .menu.open').count(), 0);
    assert.equal(await focused(page), second);

    // A dialog opened from the keyboard keeps the focus inside; Esc closes
    // it and the focus goes back to the menu.
    await page.focus('#menu-settings');
    await page.keyboard.press('ArrowDown');
    for (let i = 0; i < 30 && await focused(page) !== 'cmd-output-type'; i++)
      await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    const panel = page.locator('#outtype');
    await page.locator('#outtype-choice-0').waitFor({ timeout: 10000 });
    for (const key of [...Array(12).fill('Tab'), ...Array(12).fill('Shift+Tab')]) {
      await page.keyboard.press(key);
      assert.equal(await page.evaluate(() => !!document.activeElement.closest('#outtype')), true,
        `${key} left the dialog for ${await focused(page)}`);
    }
    // A click on the page behind does not take the focus out either.
    await page.mouse.click(2, 2);
    assert.equal(await page.evaluate(() => !!document.activeElement.closest('#outtype')), true);
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached', timeout: 10000 });
    assert.equal(await focused(page), 'menu-settings');

    // Esc on a question is its safe answer.
    await page.click('#exit');
    await page.locator('.question', { hasText: 'Are you sure you want to quit' }).waitFor({ timeout: 10000 });
    await page.keyboard.press('Escape');
    await page.locator('#message', { hasText: 'not closed' }).waitFor({ timeout: 10000 });
    assert.equal(st.xfer.exitCode, null);

    // The indicators follow the check boxes in Tab order; each shows its
    // popup while it has the focus.
    await page.locator('#indicators .indicator').first().waitFor({ timeout: 10000 });
    const inds = await page.$$eval('#indicators .indicator', (es) => es.map((e) => e.id));
    await page.focus('#pause');
    for (const id of inds.slice(0, 2)) {
      await page.keyboard.press('Tab');
      assert.equal(await focused(page), id);
      await waitFor(async () => await page.isVisible('#popup')
        && (await page.getAttribute('#popup', 'data-for')) === id, 10000, `the popup of ${id}`);
    }
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#popup'), false);
  });

test('at 390 px the menu wraps, nothing is cut off and wide lists scroll on their own',
  async (t) => {
    const D = airdate();
    const st = await startStation({
      captures: { [`WIDE_SHW3_${D}_01-01.MP2`]: makeCapture(1) },
      conf: '',
    });
    t.after(() => st.stop());
    const page = await openPage(st.url);
    await page.setViewportSize({ width: 390, height: 800 });
    await live(page);
    await page.locator('#activity li').first().waitFor({ timeout: 10000 });
    // What sticks out of the page: an element wider than the viewport that is
    // not inside a scrolling box.
    const outside = () => page.evaluate(() => {
      const W = document.documentElement.clientWidth;
      const scrolls = (e) => {
        for (let p = e.parentElement; p; p = p.parentElement) {
          const o = getComputedStyle(p).overflowX;
          if ((o === 'auto' || o === 'scroll') && p.getBoundingClientRect().right <= W + 1) return true;
        }
        return false;
      };
      const bad = [];
      for (const e of document.querySelectorAll('body *')) {
        const r = e.getBoundingClientRect();
        if (!r.width || getComputedStyle(e).visibility === 'hidden') continue;
        if ((r.right > W + 1 || r.left < -1) && !scrolls(e)) bad.push(`${e.tagName}#${e.id}.${e.className}`);
      }
      return { bad, scrollWidth: document.documentElement.scrollWidth, W };
    });
    let o = await outside();
    assert.deepEqual(o.bad, []);
    assert.ok(o.scrollWidth <= o.W, `the page is ${o.scrollWidth} px wide`);
    // The menu bar wraps onto more than one line.
    const tops = await page.$$eval('nav .menu > button', (bs) => new Set(bs.map((b) => b.getBoundingClientRect().top)).size);
    assert.ok(tops > 1, 'the menu bar is one line');
    // The activity list is wider than the screen and scrolls inside itself.
    const list = await page.$eval('#activity', (e) => [e.scrollWidth, e.clientWidth, getComputedStyle(e).overflowX]);
    assert.ok(list[0] > list[1] && list[2] === 'auto', `activity list ${list}`);
    // The last indicator's popup stays inside the screen.
    await page.focus('#indicators .indicator:last-child');
    await page.locator('#popup').waitFor({ timeout: 10000 });
    o = await outside();
    assert.deepEqual(o.bad, []);
    await page.keyboard.press('Escape');
    // Every menu opens inside the screen.
    for (const m of await page.$$eval('nav .menu > button', (bs) => bs.map((b) => b.id))) {
      await page.click(`#${m}`);
      o = await outside();
      assert.deepEqual(o.bad, [], m);
      await page.keyboard.press('Escape');
    }
    // A dialog of fields fits without scrolling sideways.
    await entry(page, 'settings', 'dlg-system-info');
    const sysinfo = page.locator('#sysinfo');
    await page.locator('#sysinfo-tempdir').waitFor({ timeout: 10000 });
    assert.ok(await sysinfo.evaluate((e) => e.scrollWidth <= e.clientWidth), 'System info scrolls sideways');
    await page.keyboard.press('Escape');
    // So do wide dialogs; the FTP status grid scrolls inside itself.
    await entry(page, 'settings', 'dlg-rename-files');
    await page.locator('#renames-rows').waitFor({ timeout: 10000 });
    o = await outside();
    assert.deepEqual(o.bad, []);
    await page.keyboard.press('Escape');
    await entry(page, 'ftp', 'dlg-ftp-status');
    const grid = page.locator('#ftpstatus-table');
    await grid.locator('th').first().waitFor({ timeout: 10000 });
    o = await outside();
    assert.deepEqual(o.bad, []);
    assert.ok(await grid.evaluate((e) => e.scrollWidth > e.clientWidth), 'the grid fits: nothing to show');
  });

test('the activity list: search, errors only, the codes explained; the console folded away',
  async (t) => {
    const D = airdate();
    const name = `LOGT_SHW3_${D}_01-01.MP2`;
    const st = await startStation({ captures: { [name]: makeCapture(1) } });
    t.after(() => st.stop());
    const page = await openPage(st.url);
    await live(page);
    assert.equal(await page.isVisible('#console'), false, 'the console shows at first');
    await page.click('#consolebox summary');
    assert.equal(await page.isVisible('#console'), true);

    const rcvd = page.locator('#activity li', { hasText: `rcvd ${name} new` });
    await rcvd.waitFor({ timeout: 20000 });
    assert.match(await rcvd.getAttribute('title'), /^rcvd: Received from the receiver/);
    await page.evaluate(async () => (await import('/api.js')).post('debugaction', { action: 'makeerror' }));
    const err = page.locator('#activity li', { hasText: 'ERR 2 creating a fake error' });
    await err.waitFor({ timeout: 10000 });
    // The "System errs" button that comes with it opens the system errors window.
    await page.click('#syserrs');
    await page.locator('#syserrs-text', { hasText: 'ERR 2 creating a fake error' }).waitFor({ timeout: 10000 });
    await page.keyboard.press('Escape');

    const visible = () => page.$$eval('#activity li', (ls) => ls.filter((l) => !l.hidden).map((l) => l.textContent));
    await page.check('#activityerrors');
    let shown = await visible();
    assert.ok(shown.length >= 1 && shown.every((l) => / (ERR|ERROR|FAIL) |failed/.test(l)), shown.join('\n'));
    assert.match(await page.textContent('#activitycount'), new RegExp(`^${shown.length} of \\d+ lines$`));
    await page.uncheck('#activityerrors');
    await page.fill('#activitysearch', name);
    shown = await visible();
    assert.ok(shown.length >= 1 && shown.every((l) => l.includes(name)), shown.join('\n'));
    await page.fill('#activitysearch', '');
    assert.ok((await visible()).length > shown.length);

    // The legend explains the codes the lines begin with.
    await page.click('#activitycodes summary');
    for (const code of ['xfer', 'rcvd', 'REPL', 'chng', 'oly', 'add', 'ERR'])
      assert.equal(await page.locator('#activitylegend dt', { hasText: new RegExp(`^${code}$`) }).count(), 1, code);
  });
