// The page under a fake bridge: what the launcher sends is drawn as it should
// be, and what the page calls reaches the launcher.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, fakeBridge, withOperations } from './harness.mjs';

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

const defaults = {
  CurrentStatus: { ok: { stage: 'connecting', message: 'กำลังเชื่อมต่อเซิร์ฟเวอร์...', percent: 0, detail: '', speed: '' } },
  ServerStatus: { ok: { state: 'checking', players: -1 } },
  GetLauncherInfo: { ok: { news: [], banner: { image: '', title: '', subtitle: '', url: '' }, links: {} } },
  GetSettings: { ok: { closeOnStart: false } },
  GetOptions: {
    ok: {
      resolutions: ['640x480', '800x600', '1024x768', '1152x864', '1280x1024'],
      outputAPIs: ['d3d11warp', 'd3d11_fl10_1', 'bestavailable'],
      resolutionIndex: 1,
      outputAPI: 'bestavailable',
      error: '',
    },
  },
};

async function openPage(replies = {}) {
  const page = await browser.newPage();
  await page.addInitScript(fakeBridge, withOperations({ ...defaults, ...replies }));
  await page.goto(server.url);
  await page.waitForFunction(() => window.__fake.calls.some(([n]) => n === 'GetSettings'));
  return page;
}

const calls = (page) => page.evaluate(() => window.__fake.calls);
const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__fake.emit(n, p), [name, payload]);
const setReply = (page, name, reply) => page.evaluate(([n, r]) => (window.__fake.replies[n] = r), [name, reply]);

test('start-up subscribes before each first read and never starts an update itself', async () => {
  const page = await openPage();
  const names = (await calls(page)).map(([n]) => n);
  const at = (n) => names.indexOf(n);
  assert.ok(at('on:status') >= 0 && at('on:status') < at('CurrentStatus'));
  assert.ok(at('on:server') >= 0 && at('on:server') < at('ServerStatus'));
  assert.ok(at('on:info') >= 0 && at('on:info') < at('GetLauncherInfo'));
  assert.ok(!names.includes('StartUpdate'));
  assert.equal(await page.locator('#closeOnStart').isChecked(), false, 'GetSettings false unticks the box');
  // the initial look: amber checking, no player line, START GAME off, EVENT banner
  assert.equal(await page.locator('#serverText').textContent(), 'กำลังตรวจสอบ...');
  assert.ok(await page.locator('#playersLine').isHidden());
  assert.ok(await page.locator('#btnStart').isDisabled());
  assert.deepEqual(page.__errors || [], []);
  await page.close();
});

test('render draws each status', async () => {
  const page = await openPage();
  const look = () =>
    page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      return {
        text: $('statusText').textContent,
        title: $('status').title,
        error: $('status').classList.contains('error'),
        detail: $('detail').textContent,
        speed: $('speed').textContent,
        speedShown: getComputedStyle($('speed')).display !== 'none',
        fill: $('fill').style.width,
        start: !$('btnStart').disabled,
      };
    });
  const cases = [
    [
      { stage: 'downloading', message: 'กำลังดาวน์โหลด', percent: 150, detail: '1.0 MB', speed: '2.0 MB/s' },
      { text: 'กำลังดาวน์โหลด', title: 'กำลังดาวน์โหลด', error: false, detail: '1.0 MB', speed: '2.0 MB/s', speedShown: true, fill: '100%', start: false },
    ],
    [
      { stage: 'extracting', message: 'กำลังติดตั้ง', percent: -5, detail: '', speed: '2.0 MB/s' },
      { text: 'กำลังติดตั้ง', title: 'กำลังติดตั้ง', error: false, detail: '', speed: '', speedShown: false, fill: '0%', start: false },
    ],
    [
      { stage: 'checking', message: 'x' },
      { text: 'x', title: 'x', error: false, detail: '', speed: '', speedShown: false, fill: '0%', start: false },
    ],
    [
      { stage: 'checking', message: 'x', percent: '50' },
      { text: 'x', title: 'x', error: false, detail: '', speed: '', speedShown: false, fill: '0%', start: false },
    ],
    [
      { stage: 'ready', message: 'พร้อม', percent: 100, detail: '', speed: '' },
      { text: 'พร้อม', title: 'พร้อม', error: false, detail: '', speed: '', speedShown: false, fill: '100%', start: true },
    ],
    [
      { stage: 'outdated', message: 'old', percent: 12.5, detail: '', speed: '' },
      { text: 'old', title: 'old', error: false, detail: '', speed: '', speedShown: false, fill: '12.5%', start: false },
    ],
    [
      { stage: 'error', message: 'อัปเดตไม่สำเร็จ (check: HTTP 500)', percent: 0, detail: '', speed: '' },
      { text: 'อัปเดตไม่สำเร็จ (check: HTTP 500) — คลิกเพื่อลองใหม่', title: 'อัปเดตไม่สำเร็จ (check: HTTP 500) — คลิกเพื่อลองใหม่', error: true, detail: '', speed: '', speedShown: false, fill: '0%', start: false },
    ],
  ];
  for (const [status, want] of cases) {
    await emit(page, 'status', status);
    assert.deepEqual(await look(), want, JSON.stringify(status));
  }
  await page.close();
});

test('the error state is red, not draggable, and a click asks for a new run', async () => {
  const page = await openPage();
  await page.locator('#status').click();
  assert.ok(!(await calls(page)).some(([n]) => n === 'StartUpdate'), 'normal status is not clickable');

  await emit(page, 'status', { stage: 'error', message: 'bad', percent: 0, detail: '', speed: '' });
  const style = await page.evaluate(() => ({
    region: getComputedStyle(document.getElementById('status')).getPropertyValue('--app-region').trim(),
    cursor: getComputedStyle(document.getElementById('status')).cursor,
    colour: getComputedStyle(document.getElementById('statusText')).color,
  }));
  assert.equal(style.region, 'no-drag');
  assert.equal(style.cursor, 'pointer');
  assert.match(style.colour, /oklch\(0\.808 0\.114 19\.571\)|rgb\(255, 162, 162\)/);
  await page.locator('#status').click();
  assert.equal((await calls(page)).filter(([n]) => n === 'StartUpdate').length, 1);

  // the next status of another stage returns it to normal
  await emit(page, 'status', { stage: 'connecting', message: 'again', percent: 0, detail: '', speed: '' });
  assert.equal(await page.locator('#status').getAttribute('class'), '');
  await page.close();
});

test('renderServer: states and player counts', async () => {
  const page = await openPage();
  const look = () =>
    page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      return [
        $('serverText').textContent,
        $('serverText').style.color,
        $('serverOrb').style.backgroundColor,
        !$('playersLine').classList.contains('hidden'),
        $('players').textContent,
      ];
    });
  const cases = [
    [{ state: 'online', players: 12560 }, ['ออนไลน์', 'rgb(57, 255, 122)', 'rgb(57, 255, 122)', true, '12,560']],
    [{ state: 'offline', players: 0 }, ['ออฟไลน์', 'rgb(255, 77, 77)', 'rgb(255, 77, 77)', true, '0']],
    // unknown state: the checking row; players -1: line hidden, old text kept behind it
    [{ state: 'maintenance', players: -1 }, ['กำลังตรวจสอบ...', 'rgb(251, 191, 36)', 'rgb(251, 191, 36)', false, '0']],
    [{ state: 'online', players: 1234567 }, ['ออนไลน์', 'rgb(57, 255, 122)', 'rgb(57, 255, 122)', true, '1,234,567']],
    [{}, ['กำลังตรวจสอบ...', 'rgb(251, 191, 36)', 'rgb(251, 191, 36)', false, '1,234,567']],
    [{ state: 'toString', players: 'many' }, ['กำลังตรวจสอบ...', 'rgb(251, 191, 36)', 'rgb(251, 191, 36)', false, '1,234,567']],
  ];
  for (const [state, want] of cases) {
    await emit(page, 'server', state);
    assert.deepEqual(await look(), want, JSON.stringify(state));
  }
  await page.close();
});

test('renderNews: five rows at most, plain text, links only where a url is set', async () => {
  const page = await openPage();
  const rows = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('#newsList > li')].map((li) => ({
        cls: li.className,
        text: li.textContent,
        cursor: getComputedStyle(li).cursor,
        title: li.querySelector('.news-title')?.title,
      })),
    );
  const seven = Array.from({ length: 7 }, (_, i) => ({ title: `ข่าว ${i + 1}`, date: `0${i + 1}/10/2569`, new: i === 0, url: '' }));
  await emit(page, 'info', { news: seven, banner: { title: 'A', subtitle: '', image: '', url: '' }, links: {} });
  const got = await rows();
  assert.equal(got.length, 5);
  assert.deepEqual(got[0], { cls: 'news-row no-drag', text: 'NEWข่าว 101/10/2569', cursor: 'auto', title: 'ข่าว 1' });
  assert.equal(got[4].text, 'ข่าว 505/10/2569');

  const markup = '<b>bold</b> & <img src=x onerror="window.__pwned=1">';
  await emit(page, 'info', {
    news: [
      { title: markup, date: '', new: false, url: 'https://example.invalid/a' },
      { title: 'no link', date: '1/1/2569', new: false, url: '' },
    ],
    banner: {},
    links: {},
  });
  const two = await rows();
  assert.equal(two[0].text, markup);
  assert.equal(two[0].title, markup);
  assert.equal(two[0].cursor, 'pointer');
  assert.equal(two[1].cursor, 'auto');
  assert.equal(await page.locator('#newsList b, #newsList img').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  await page.evaluate(() => document.querySelectorAll('#newsList > li').forEach((li) => li.click()));
  const opened = (await calls(page)).filter(([n]) => n === 'OpenURL');
  assert.deepEqual(opened, [['OpenURL', 'https://example.invalid/a']]);

  for (const news of [[], undefined, null]) {
    await emit(page, 'info', { news, banner: {}, links: {} });
    assert.deepEqual((await rows()).map((r) => [r.cls, r.text]), [['news-empty', 'ยังไม่มีข่าว']]);
  }
  await page.close();
});

test('renderBanner: texts, default image fallback, a loading image, and the click', async () => {
  const page = await openPage({ GetLauncherInfo: { pending: true } });
  const state = () =>
    page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      return {
        title: $('bannerTitle').textContent,
        sub: $('bannerSub').textContent,
        src: $('bannerImg').getAttribute('src'),
        img: !$('bannerImg').classList.contains('hidden'),
        fallback: !$('bannerFallback').classList.contains('hidden'),
      };
    });
  assert.deepEqual(await state(), { title: 'EVENT', sub: '', src: null, img: false, fallback: true }, 'before any info');

  await emit(page, 'info', { news: [], banner: { image: '', title: 'HALLOWEEN EVENT', subtitle: '<i>sub</i>', url: '' }, links: {} });
  await page.waitForFunction(() => document.getElementById('bannerImg').complete);
  assert.deepEqual(await state(), { title: 'HALLOWEEN EVENT', sub: '<i>sub</i>', src: 'images/banner.png', img: false, fallback: true });
  await page.evaluate(() => document.getElementById('banner').click());
  assert.ok(!(await calls(page)).some(([n]) => n === 'OpenURL'), 'no url, no call');

  await emit(page, 'info', { news: [], banner: { image: 'images/bg.png', title: 'T', url: 'https://example.invalid/ev' } });
  await page.waitForFunction(() => !document.getElementById('bannerImg').classList.contains('hidden'));
  assert.deepEqual(await state(), { title: 'T', sub: '', src: 'images/bg.png', img: true, fallback: false });
  await page.evaluate(() => document.getElementById('banner').click());
  assert.deepEqual((await calls(page)).filter(([n]) => n === 'OpenURL'), [['OpenURL', 'https://example.invalid/ev']]);

  // a missing banner falls back again
  await emit(page, 'info', { news: [] });
  await page.waitForFunction(() => document.getElementById('bannerImg').classList.contains('hidden'));
  assert.equal((await state()).fallback, true);
  await page.close();
});

test('refusals become notices; window and link buttons reach the launcher', async () => {
  const page = await openPage({
    StartGame: { err: 'กรุณารอให้อัปเดตไฟล์เสร็จก่อน' },
    OpenLink: { err: 'ยังไม่ได้ตั้งค่าลิงก์นี้' },
    SetCloseOnStart: { err: 'file does not exist' },
  });
  await emit(page, 'status', { stage: 'ready', message: 'ok', percent: 100, detail: '', speed: '' });
  await page.locator('#btnStart').click();
  await page.locator('#toast').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#toast').textContent(), 'Error: กรุณารอให้อัปเดตไฟล์เสร็จก่อน');
  assert.ok(await page.locator('#btnStart').isDisabled());
  // the re-read 1500 ms later decides: here the launcher answers "connecting"
  await page.waitForFunction(() => window.__fake.calls.filter(([n]) => n === 'CurrentStatus').length === 2, null, {
    timeout: 4000,
  });
  assert.ok(await page.locator('#btnStart').isDisabled());
  // ...and when it is still ready, the button comes back
  await setReply(page, 'CurrentStatus', { ok: { stage: 'ready', message: 'ok', percent: 100, detail: '', speed: '' } });
  await emit(page, 'status', { stage: 'ready', message: 'ok', percent: 100, detail: '', speed: '' });
  await page.locator('#btnStart').click();
  assert.ok(await page.locator('#btnStart').isDisabled());
  await page.waitForFunction(() => !document.getElementById('btnStart').disabled, null, { timeout: 4000 });

  await page.locator('[data-link="guide"]').click();
  await page.waitForFunction(() => document.getElementById('toast').textContent.includes('ลิงก์'));
  assert.equal(await page.locator('#toast').textContent(), 'Error: ยังไม่ได้ตั้งค่าลิงก์นี้');

  await page.locator('#closeOnStart').click();
  await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('บันทึก'));
  assert.equal(await page.locator('#toast').textContent(), 'บันทึกการตั้งค่าไม่สำเร็จ: Error: file does not exist');
  assert.equal(await page.locator('#closeOnStart').isChecked(), true, 'the box keeps the user’s choice');

  await page.locator('#btnMin').click();
  await page.locator('#btnExit').click();
  await page.evaluate(() => document.getElementById('btnNewsAll').click());
  const rest = (await calls(page)).filter(([n]) => ['OpenLink', 'SetCloseOnStart', 'Minimise', 'Quit', 'StartGame'].includes(n));
  assert.deepEqual(rest, [
    ['StartGame'],
    ['StartGame'],
    ['OpenLink', 'guide'],
    ['SetCloseOnStart', true],
    ['Minimise'],
    ['Quit'],
    ['OpenLink', 'news'],
  ]);
  await page.close();
});

test('options dialog: error lines, disabled back-end select, failed save', async () => {
  const page = await openPage({
    GetOptions: {
      ok: {
        resolutions: ['640x480', '800x600', '1024x768', '1152x864'],
        outputAPIs: ['d3d11warp', 'bestavailable'],
        resolutionIndex: 1,
        outputAPI: '',
        error: 'dgVoodoo.conf: open failed\nOptionFile.bin: too short',
      },
    },
    SetResolution: { err: 'write failed' },
  });
  await page.locator('#btnSetting').click();
  await page.locator('#optionLayer').waitFor({ state: 'visible' });
  const msg = page.locator('#optionMsg');
  assert.deepEqual((await msg.innerText()).split('\n'), ['dgVoodoo.conf: open failed', 'OptionFile.bin: too short']);
  assert.equal(await msg.evaluate((el) => el.classList.contains('ok')), false);
  const lineHeight = await msg.evaluate((el) => el.getBoundingClientRect().height);
  assert.ok(lineHeight > 25, 'two lines tall');
  assert.ok(await page.locator('#selApi').isDisabled());
  assert.equal(await page.locator('#selApi').evaluate((s) => s.selectedIndex), -1);
  assert.equal(await page.locator('#selApi option').count(), 2);
  assert.ok(await page.locator('#selRes').isEnabled());
  assert.equal(await page.locator('#selRes').inputValue(), '1');

  await page.locator('#selRes').selectOption({ label: '1152x864' });
  await page.waitForFunction(() => document.getElementById('optionMsg').textContent.startsWith('Error'));
  assert.equal(await msg.textContent(), 'Error: write failed');
  assert.equal(await msg.evaluate((el) => el.classList.contains('ok')), false);
  assert.equal(await page.locator('#selRes').inputValue(), '3', 'the select keeps the user’s choice');
  assert.deepEqual((await calls(page)).filter(([n]) => n === 'SetResolution'), [['SetResolution', 3]]);

  // a success turns the line green, the next failure red again
  await setReply(page, 'SetResolution', { ok: undefined });
  await page.locator('#selRes').selectOption({ label: '640x480' });
  await page.waitForFunction(() => document.getElementById('optionMsg').classList.contains('ok'));
  assert.equal(await msg.textContent(), 'บันทึกแล้ว ✓');
  await setReply(page, 'SetResolution', { err: 'again' });
  await page.locator('#selRes').selectOption({ label: '800x600' });
  await page.waitForFunction(() => !document.getElementById('optionMsg').classList.contains('ok'));
  assert.equal(await msg.textContent(), 'Error: again');

  // an unknown back-end name: enabled, no choice shown
  await page.keyboard.press('Escape');
  await setReply(page, 'GetOptions', {
    ok: { resolutions: ['640x480'], outputAPIs: ['d3d11warp'], resolutionIndex: 0, outputAPI: 'vulkan', error: '' },
  });
  await page.locator('#btnSetting').click();
  await page.locator('#optionLayer').waitFor({ state: 'visible' });
  assert.ok(await page.locator('#selApi').isEnabled());
  assert.equal(await page.locator('#selApi').evaluate((s) => s.selectedIndex), -1);
  assert.equal(await msg.textContent(), '', 'each opening resets the message line');
  await page.locator('#selApi').selectOption('d3d11warp');
  await page.waitForFunction(() => document.getElementById('optionMsg').textContent !== '');
  assert.deepEqual((await calls(page)).filter(([n]) => n === 'SetOutputAPI'), [['SetOutputAPI', 'd3d11warp']]);

  // a failing read leaves the dialog closed
  await page.keyboard.press('Escape');
  await setReply(page, 'GetOptions', { err: 'nope' });
  await page.locator('#btnSetting').click();
  await page.waitForTimeout(300);
  assert.ok(await page.locator('#optionLayer').isHidden());
  await page.close();
});
