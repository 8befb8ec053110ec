// Saves a Chromium screenshot of the page in preview mode once it shows
// "ready". Usage: node tools/screenshot.mjs OUT.png
import { startServer, launchBrowser } from '../tests/harness.mjs';

const out = process.argv[2];
if (!out) {
  console.error('usage: node tools/screenshot.mjs OUT.png');
  process.exit(2);
}

const server = await startServer();
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => !document.getElementById('btnStart').disabled, null, { timeout: 10000 });
  // let the fill's width transition and the fonts settle
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(400);
  await page.screenshot({ path: out, omitBackground: true });
  console.log(`wrote ${out}`);
} finally {
  await browser.close();
  await server.close();
}
