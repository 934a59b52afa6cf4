// The RSS window (and the XDS window) in a real browser against the real tvx-xfer, with a news
// feed served on 127.0.0.1: the items listed, the selected item's text, its
// web page opened in a new tab, the interval menu and "Refresh now".
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { startStation, openPage, closeBrowser, waitFor, XFER } from './harness.mjs';

after(closeBrowser);

function feedServer() {
  const requests = [];
  const srv = http.createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
    const port = srv.address().port;
    if (req.url.startsWith('/item')) {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<html><title>${req.url}</title><body>story</body></html>`);
      return;
    }
    const item = (n, day, title) => `<item><title>${title}</title>
<link>http://127.0.0.1:${port}/item${n}</link>
<pubDate>Mon, ${day} May 2024 14:05:00 +0000</pubDate>
<dc:creator><![CDATA[desk]]></dc:creator><category><![CDATA[News]]></category>
<description><![CDATA[Story number ${n} in full.]]></description></item>\n`;
    const body = `<?xml version="1.0"?><rss><channel>\n${item(2, 28, 'Second &#8220;story&#8221; &amp; more')}${item(1, 27, 'First story')}</channel></rss>\n`;
    res.writeHead(200, { 'Content-Type': 'application/rss+xml', 'Last-Modified': 'Tue, 28 May 2024 15:00:00 GMT',
      'Content-Length': Buffer.byteLength(body) });
    res.end(req.method === 'HEAD' ? undefined : body);
  });
  return new Promise((ok) => srv.listen(0, '127.0.0.1', () => ok({ srv, requests })));
}

test('the RSS window lists the feed, shows an item and opens its page', async () => {
  const feed = await feedServer();
  const st = await startStation({ conf: `rss_host = 127.0.0.1\nrss_port = ${feed.srv.address().port}\n` });
  try {
    const page = await openPage(st.url);
    await page.click('#menu-view');
    await page.click('#dlg-rss-feed');
    await page.waitForFunction(() => document.querySelectorAll('#rss-list option').length === 2, null, { timeout: 20000 });
    const lines = await page.$$eval('#rss-list option', (o) => o.map((x) => x.textContent));
    assert.equal(lines[0], '05/28 14:05  N  Second "story" & more');
    assert.equal(await page.textContent('#rss-header'), 'Date   Time Typ Title');
    assert.equal(await page.isDisabled('#rss-open'), true);

    await page.selectOption('#rss-list', '1');
    await page.waitForFunction(() => document.querySelector('#rss-item')?.textContent.includes('Story number 1'));
    assert.match(await page.textContent('#rss-item'), /^First story\r?\n2024\/05\/27 14:05:00\r?\n\r?\nStory number 1 in full\.$/);
    const [tab] = await Promise.all([page.context().waitForEvent('page'), page.click('#rss-open')]);
    await tab.waitForLoadState();
    assert.match(tab.url(), /\/item1$/);
    await tab.close();

    await page.selectOption('#rss-interval', '0');
    await page.waitForFunction(() => document.querySelector('#rss-box')?.textContent.includes('Automatic refresh is now off'));
    // Unchanged since the first read: a HEAD and no GET.
    const gets = feed.requests.filter((r) => r.startsWith('GET /feed/')).length;
    await page.click('#rss-refresh');
    await waitFor(() => feed.requests.filter((r) => r.startsWith('HEAD')).length >= 1, 20000, 'the HEAD');
    await page.waitForFunction(() => document.querySelector('#rss-status')?.textContent.includes('up to date'), null, { timeout: 20000 });
    assert.equal(feed.requests.filter((r) => r.startsWith('GET /feed/')).length, gets);
    await page.click('#rss-close');
    await waitFor(() => st.command('Rss log').out.includes('not open'), 10000, 'the window closed');
  } finally {
    await st.stop();
    feed.srv.close();
  }
});

test('without a feed host the window says it is not configured', async () => {
  const st = await startStation();
  try {
    const page = await openPage(st.url);
    await page.click('#menu-view');
    await page.click('#dlg-rss-feed');
    await page.waitForFunction(() => document.querySelector('#rss-status')?.textContent.includes('not configured'), null, { timeout: 20000 });
  } finally {
    await st.stop();
  }
});

test('the XDS window shows the link is off and refuses a report', async () => {
  const st = await startStation();
  try {
    const page = await openPage(st.url);
    await page.click('#menu-tools');
    await page.click('#dlg-xds-receiver');
    await page.waitForFunction(() => document.querySelector('#xds-info')?.textContent.includes('Enable XDS'), null, { timeout: 20000 });
    assert.match(await page.textContent('#xds-info'), /Fill in your XDS receiver IP in the System info menu/);
    await page.click('#xds-read');
    await page.waitForFunction(() => document.querySelector('.panel .error')?.textContent.includes('XDS is off'), null, { timeout: 20000 });
  } finally {
    await st.stop();
  }
});

test('the XDS window reads the status report of a stand-in XDS receiver', async () => {
  const dir = fs.mkdtempSync('/tmp/tvx-xds-');
  const login = 'browser-login-0042';
  const sim = spawn(path.join(path.dirname(XFER), 'tools/xdssim/xdssim'), ['--root', dir, '--login', login]);
  let out = '';
  sim.stdout.on('data', (d) => { out += d; });
  let st;
  try {
    await waitFor(() => /xdssim console (\d+) web (\d+)/.test(out), 10000, 'xdssim');
    const [, cmdport, webport] = out.match(/xdssim console (\d+) web (\d+)/);
    st = await startStation({ conf: `xds_cmd_port = ${cmdport}\nxds_web_port = ${webport}\nxds_login = ${login}\n` });
    // Its address as an export file carries it, then the switch.
    const exp = path.join(st.dir, 'export.txt');
    assert.equal(st.command(`Export system info ${exp}`).status, 0);
    fs.writeFileSync(exp, fs.readFileSync(exp, 'latin1').replace(/^XI .*$/m, 'XI 127.0.0.1\r'), 'latin1');
    assert.match(st.command(`Import system info ${exp}`).out, /imported/);
    assert.equal(st.command('Option xds on').status, 0);
    const page = await openPage(st.url);
    await page.click('#menu-tools');
    await page.click('#dlg-xds-receiver');
    await page.waitForSelector('#xds-web');
    assert.equal(await page.getAttribute('#xds-web', 'href'), 'http://127.0.0.1');
    await page.click('#xds-read');
    await page.waitForFunction(() => document.querySelector('#xds-status')?.textContent === 'XDS report read', null, { timeout: 20000 });
    assert.match(await page.textContent('#xds-report'), /^sn\r?\nXDS-SIM-00042\r?\n\r?\ntime\r?\n2024-05-27 12:00:00/);
  } finally {
    if (st) await st.stop();
    sim.kill('SIGTERM');
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
