// node bench/pages.mjs URL N: keeps N pages of the interface open in
// Debian's chromium (each with its event stream) until standard input
// closes; prints "open" once all N have shown their first state.
import { openPage, closeBrowser } from '../tests/browser/harness.mjs';

const [url, n] = [process.argv[2], Number(process.argv[3] || 3)];
for (let i = 0; i < n; i++) {
  const page = await openPage(url);
  await page.waitForFunction(() => document.querySelector('#console').textContent.length > 0);
}
// Opening is not watching: let the browser settle first.
await new Promise((r) => setTimeout(r, 3000));
process.stdout.write('open\n');
process.stdin.resume();
process.stdin.on('end', async () => {
  await closeBrowser();
  process.exit(0);
});
