// The page opened without the launcher's bridge: it runs on sample data.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, operations } from './harness.mjs';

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

// Records every change of the update status with its time since navigation.
function recordStatus() {
  window.__statusLog = [];
  // the preview's schedule: when each timer was set and for how long
  window.__timers = [];
  const setTimeoutReal = window.setTimeout;
  window.setTimeout = function (fn, ms, ...rest) {
    window.__timers.push([performance.now(), ms]);
    return setTimeoutReal.call(this, fn, ms, ...rest);
  };
  let last = null;
  new MutationObserver(() => {
    // the parser may have reached the status line but not yet the rest of the page
    const ids = ['statusText', 'detail', 'speed', 'fill', 'btnStart'];
    if (ids.some((id) => !document.getElementById(id))) return;
    const el = document.getElementById('statusText');
    const snap = {
      t: performance.now(),
      text: el.textContent,
      detail: document.getElementById('detail').textContent,
      speed: document.getElementById('speed').textContent,
      fill: document.getElementById('fill').style.width,
      startDisabled: document.getElementById('btnStart').disabled,
    };
    const key = JSON.stringify({ ...snap, t: 0 });
    if (key !== last) {
      last = key;
      window.__statusLog.push(snap);
    }
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
}

const text = (page, sel) => page.locator(sel).textContent();

test('preview offers exactly the launcher\'s operations', async () => {
  const page = await browser.newPage();
  await page.goto(server.url);
  // Without a bridge the page runs on its preview operations; an operation the
  // launcher gained and the preview lacks would fail only when clicked.
  const offered = await page.evaluate(() => Object.keys(api));
  assert.deepEqual([...offered].sort(), [...operations()].sort());
  await page.close();
});

test('preview walks the sample statuses to ready and enables START GAME', async () => {
  const page = await browser.newPage();
  await page.addInitScript(recordStatus);
  await page.goto(server.url);

  await page.waitForFunction(() => document.getElementById('statusText').textContent.startsWith('อัปเดตเรียบร้อย'), null, {
    timeout: 5000,
  });
  const { log, timers } = await page.evaluate(() => ({ log: window.__statusLog, timers: window.__timers }));
  const texts = [...new Set(log.map((s) => s.text))];
  assert.deepEqual(texts, [
    'กำลังเชื่อมต่อเซิร์ฟเวอร์...',
    'ตรวจสอบไฟล์เกม [1/3]',
    'กำลังดาวน์โหลดอัปเดต [1/3]',
    'อัปเดตเรียบร้อย พร้อมเข้าเล่นเกม',
  ]);
  const checking = log.find((s) => s.text === 'ตรวจสอบไฟล์เกม [1/3]');
  const downloading = log.find((s) => s.text === 'กำลังดาวน์โหลดอัปเดต [1/3]');
  const ready = log.find((s) => s.text.startsWith('อัปเดตเรียบร้อย'));
  assert.deepEqual([checking.detail, checking.speed, checking.fill], ['502 / 1256 ไฟล์', '', '40%']);
  assert.deepEqual([downloading.detail, downloading.speed, downloading.fill], ['123.4 MB', '1.2 MB/s', '63.2%']);
  assert.deepEqual([ready.detail, ready.speed, ready.fill, ready.startDisabled], ['', '', '100%', false]);
  assert.ok(log.filter((s) => s !== ready).every((s) => s.startDisabled), 'START GAME only enabled by ready');
  // four samples 900 ms apart, all set by the one StartUpdate at load
  assert.deepEqual(timers.slice(0, 4).map(([, ms]) => ms), [0, 900, 1800, 2700]);
  const scheduled = timers[0][0];
  assert.ok(timers.slice(0, 4).every(([t]) => t - scheduled < 20));
  // a timer never fires early; the upper bound leaves room for a busy machine
  const readyAfter = ready.t - scheduled;
  assert.ok(readyAfter >= 2695 && readyAfter < 3700, `ready ${readyAfter} ms after load`);

  // server, settings and sample info arrive at load
  assert.equal(await text(page, '#serverText'), 'ออนไลน์');
  assert.equal(await text(page, '#players'), '12,560');
  assert.ok(await page.locator('#playersLine').isVisible());
  assert.ok(await page.locator('#closeOnStart').isChecked());
  assert.equal(await page.locator('#newsList .news-row').count(), 5);
  assert.equal(await text(page, '#bannerTitle'), 'HALLOWEEN EVENT');
  assert.equal(await page.locator('#logo').count(), 0, 'logo without its file removes itself');
  assert.deepEqual(page.__errors || [], []);
  await page.close();
});

test('START GAME in preview shows the refusal and comes back 1500 ms later', async () => {
  const page = await browser.newPage();
  await page.goto(server.url);
  const start = page.locator('#btnStart');
  await page.waitForFunction(() => !document.getElementById('btnStart').disabled, null, { timeout: 5000 });

  // times taken inside the page: the click, and every change of `disabled`
  await page.evaluate(() => {
    const btn = document.getElementById('btnStart');
    window.__startLog = [];
    btn.addEventListener('click', () => window.__startLog.push(['click', performance.now(), btn.disabled]), true);
    new MutationObserver(() => window.__startLog.push(['disabled', performance.now(), btn.disabled])).observe(btn, {
      attributes: true,
      attributeFilter: ['disabled'],
    });
  });
  await start.click();
  await page.locator('#toast').waitFor({ state: 'visible' });
  assert.equal(await text(page, '#toast'), 'Error: Preview mode: no game to start');
  await page.waitForFunction(() => !document.getElementById('btnStart').disabled, null, { timeout: 4000 });
  const log = await page.evaluate(() => window.__startLog);
  assert.deepEqual(
    log.map(([what, , disabled]) => [what, disabled]),
    [
      ['click', false],
      ['disabled', true],
      ['disabled', false],
    ],
  );
  const back = log[2][1] - log[0][1];
  assert.ok(back >= 1500 && back < 3500, `enabled again ${back} ms after the click`);
  await page.close();
});

test('link buttons and window buttons show their notices', async () => {
  const page = await browser.newPage();
  await page.goto(server.url);
  for (const key of ['website', 'fanpage', 'guide', 'contact']) {
    await page.evaluate(() => (document.getElementById('toast').textContent = ''));
    await page.locator(`[data-link="${key}"]`).click();
    await page.waitForFunction(() => document.getElementById('toast').textContent !== '');
    assert.equal(await text(page, '#toast'), 'Error: ยังไม่ได้ตั้งค่าลิงก์นี้', key);
  }
  await page.locator('#btnMin').click();
  assert.equal(await text(page, '#toast'), 'Preview mode: Minimise');
  await page.locator('#btnExit').click();
  assert.equal(await text(page, '#toast'), 'Preview mode: Quit');
  assert.ok(await page.locator('#toast').isVisible());
  await page.close();
});

test('a second notice replaces the first and stays its own 4000 ms', async () => {
  const page = await browser.newPage();
  const t0 = new Date('2026-01-01T00:00:00Z').getTime();
  await page.clock.install({ time: t0 });
  await page.goto(server.url);
  await page.clock.pauseAt(t0 + 60_000); // from here on only runFor moves time
  const toast = page.locator('#toast');
  assert.ok(await toast.isHidden());
  await page.locator('#btnMin').click();
  await page.clock.runFor(3000);
  await page.locator('#btnExit').click();
  assert.equal(await toast.textContent(), 'Preview mode: Quit');
  await page.clock.runFor(2000); // 5000 ms after the first notice
  assert.ok(await toast.isVisible());
  await page.clock.runFor(2100); // 4100 ms after the second
  assert.ok(await toast.isHidden());
  await page.close();
});

test('options dialog: sample values, saving, and the three ways to close', async () => {
  const page = await browser.newPage();
  await page.goto(server.url);
  const layer = page.locator('#optionLayer');
  assert.ok(await layer.isHidden());

  await page.locator('#btnSetting').click();
  await layer.waitFor({ state: 'visible' });
  assert.equal(await page.locator('#selApi').inputValue(), 'd3d11_fl10_1');
  assert.equal(await page.locator('#selApi option').count(), 7);
  assert.equal(await page.locator('#selRes option').count(), 5);
  assert.equal(await page.locator('#selRes').evaluate((s) => s.selectedOptions[0].textContent), '1024x768');
  assert.ok(await page.locator('#selApi').isEnabled());
  assert.equal(await text(page, '#optionMsg'), '');

  await page.locator('#selRes').selectOption({ label: '1280x1024' });
  await page.waitForFunction(() => document.getElementById('optionMsg').textContent !== '');
  assert.equal(await text(page, '#optionMsg'), 'บันทึกแล้ว ✓');
  assert.match(await page.locator('#optionMsg').getAttribute('class'), /\bok\b/);
  await page.locator('#selApi').selectOption('bestavailable');
  assert.equal(await text(page, '#optionMsg'), 'บันทึกแล้ว ✓');

  // Escape closes; pressed again with the dialog closed it changes nothing
  await page.keyboard.press('Escape');
  assert.ok(await layer.isHidden());
  await page.keyboard.press('Escape');
  assert.ok(await layer.isHidden());

  // reopening reads afresh and clears the message line
  await page.locator('#btnSetting').click();
  await layer.waitFor({ state: 'visible' });
  assert.equal(await text(page, '#optionMsg'), '');

  // a press on the heading does not close; a press on the backdrop does
  await page.locator('.option-title').click();
  assert.ok(await layer.isVisible());
  await page.mouse.click(30, 30);
  assert.ok(await layer.isHidden());

  await page.locator('#btnSetting').click();
  await layer.waitFor({ state: 'visible' });
  await page.locator('#btnOptionClose').click();
  assert.ok(await layer.isHidden());
  await page.close();
});

test('layout and drag markers are where the shell expects them', async () => {
  const page = await browser.newPage();
  await page.goto(server.url);
  const rect = (sel) =>
    page.locator(sel).evaluate((el) => {
      const r = el.getBoundingClientRect();
      return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 10) / 10);
    });
  // [selector, left, top, width, height]; null = not fixed by the layout
  const boxes = [
    ['#launcher', 0, 0, 960, 540],
    ['.title-badge', 12, 10, null, 32],
    ['#btnStart', 340, 440, 270, 74],
    ['.link-menu', 960 - 16 - 170, 262, 170, null],
    ['#btnSetting', 960 - 16 - 136, 492, 136, 40],
    ['.server-status', 20, 460, null, null],
    ['#status', 20, 496, 580, null],
    ['.progress-track', 20, null, 290, 10],
    ['.menu-btn[data-link="guide"]', 960 - 16 - 170, 262 + 2 * 50, 170, 42],
  ];
  for (const [sel, ...want] of boxes) {
    const got = await rect(sel);
    want.forEach((v, i) => v !== null && assert.equal(got[i], v, `${sel} [${i}] = ${got[i]}`));
  }
  const closeBox = await rect('.close-switch');
  assert.equal(closeBox[0] + closeBox[2], 960 - 162);
  assert.deepEqual([closeBox[1], closeBox[3]], [494, 36]);
  const winBtns = await rect('.window-btns');
  assert.deepEqual([winBtns[0] + winBtns[2], winBtns[1], winBtns[3]], [960 - 12, 10, 32]);

  const region = (sel) =>
    page.locator(sel).first().evaluate((el) => getComputedStyle(el).getPropertyValue('--app-region').trim());
  const markers = [
    ['#launcher', 'drag'],
    ['.title-badge', 'drag'],
    ['.server-status', 'drag'],
    ['#status', 'drag'],
    ['#btnStart', 'no-drag'],
    ['#btnStart .start-label', 'no-drag'],
    ['#btnMin', 'no-drag'],
    ['#btnExit', 'no-drag'],
    ['.menu-btn', 'no-drag'],
    ['.close-switch', 'no-drag'],
    ['#btnSetting', 'no-drag'],
    ['#btnNewsAll', 'no-drag'],
    ['#banner', 'no-drag'],
    ['#selApi', 'no-drag'],
    ['.option-box', 'drag'],
    ['.option-title', 'drag'],
    ['#btnOptionClose', 'no-drag'],
    ['#optionLayer', ''],
    ['#toast', ''],
  ];
  for (const [sel, want] of markers) assert.equal(await region(sel), want, sel);

  // icons never take a press
  assert.equal(await page.locator('#btnSetting svg').evaluate((el) => getComputedStyle(el).pointerEvents), 'none');
  // the [hidden] attribute beats a flex class; the class `hidden` beats flex too
  assert.equal(await page.locator('#optionLayer').evaluate((el) => getComputedStyle(el).display), 'none');
  await page.locator('#bannerFallback').evaluate((el) => el.classList.add('hidden'));
  assert.equal(await page.locator('#bannerFallback').evaluate((el) => getComputedStyle(el).display), 'none');
  await page.close();
});
