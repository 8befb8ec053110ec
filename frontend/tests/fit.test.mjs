// Texts that must stay readable in the bottom band, and the page by keyboard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, launchBrowser, fakeBridge, withOperations, sleep } from './harness.mjs';

const probe = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), 'fit_probe.js'), 'utf8');

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const replies = {
  CurrentStatus: { ok: { stage: 'error', message: 'เชื่อมต่อเซิร์ฟเวอร์ไม่ได้ (check: HTTP 404)', percent: 0, detail: '', speed: '' } },
  ServerStatus: { ok: { state: 'offline', players: -1 } },
  GetLauncherInfo: { ok: { news: [], banner: {}, links: {} } },
  GetSettings: { ok: { closeOnStart: true } },
  GetOptions: { ok: { resolutions: ['800x600', '1024x768'], outputAPIs: ['d3d11_fl10_1'], resolutionIndex: 0, outputAPI: 'd3d11_fl10_1', error: '' } },
};

async function openPage() {
  const page = await browser.newPage();
  await page.addInitScript(fakeBridge, withOperations(replies));
  await page.goto(server.url);
  await page.waitForFunction(() => window.__fake.calls.some(([n]) => n === 'GetSettings'));
  await page.evaluate(probe);
  return page;
}

test('status texts: the retry hint and the byte count are never cut or covered', async () => {
  const page = await openPage();
  const { failures, measured } = await page.evaluate(() => window.__fitReport());
  assert.deepEqual(failures, [], JSON.stringify(measured, null, 1));
  // The longest message is cut with an ellipsis, not wrapped or spilled.
  assert.ok(measured[3].messageCut);
  await page.close();
});

test('keyboard: Tab order, frost focus ring, Enter retries, Escape returns to ตั้งค่า', async () => {
  const page = await openPage();
  const focused = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      return el.id || el.getAttribute('data-link') || el.className;
    });
  const order = [];
  for (let i = 0; i < 9; i++) {
    await page.keyboard.press('Tab');
    order.push(await focused());
  }
  // START GAME is disabled in the error state, so it is skipped.
  assert.deepEqual(order, ['btnMin', 'btnExit', 'status', 'website', 'fanpage', 'guide', 'contact', 'closeOnStart', 'btnSetting']);

  await sleep(400); // the ring's colour eases in with the button's 150 ms transition
  const ring = await page.evaluate(() => {
    const s = getComputedStyle(document.activeElement);
    return [s.outlineStyle, s.outlineColor, parseFloat(s.outlineWidth) >= 1];
  });
  assert.deepEqual(ring, ['solid', 'rgb(124, 182, 255)', true]);

  // A press with the mouse shows no ring.
  await page.mouse.click(20 + 100, 12); // empty canvas first, so focus leaves
  await page.locator('.menu-btn[data-link="guide"]').click();
  assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'none');

  // The error line is a button for the keyboard.
  await page.locator('#status').focus();
  await page.keyboard.press('Enter');
  await page.keyboard.press(' ');
  const retries = (await page.evaluate(() => window.__fake.calls)).filter(([n]) => n === 'StartUpdate');
  assert.equal(retries.length, 2);

  // The dialog: opened with Enter on ตั้งค่า, Tab stays inside, Escape closes it
  // and focus returns to ตั้งค่า.
  await page.locator('#btnSetting').focus();
  await page.keyboard.press('Enter');
  await page.locator('#optionLayer').waitFor({ state: 'visible' });
  const inside = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    inside.push(await focused());
  }
  assert.deepEqual(inside.slice(0, 3), ['btnOptionClose', 'selApi', 'selRes']);
  assert.ok(!['btnMin', 'btnSetting', 'status'].includes(inside[3]), `Tab left the dialog: ${inside[3]}`);
  await page.keyboard.press('Escape');
  assert.ok(await page.locator('#optionLayer').isHidden());
  assert.equal(await focused(), 'btnSetting');
  // Space on a focused button acts too.
  await page.keyboard.press(' ');
  await page.locator('#optionLayer').waitFor({ state: 'visible' });
  await page.locator('#btnOptionClose').click();
  assert.equal(await focused(), 'btnSetting');
  await page.close();
});
