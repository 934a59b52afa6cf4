// The RSS window in a real browser against the real tvx-xfer, with a news
// feed served on 127.0.0.1: the items listed, the selected item's text, its
// web page opened in a new tab, the interval menu and "Refresh now".
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startStation, openPage, closeBrowser, waitFor } from './harness.mjs';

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
