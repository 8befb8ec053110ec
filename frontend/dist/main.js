// Vorn Launcher page script.
//
// In the launcher the native shell defines window.vorn before this script
// runs: window.vorn.launcher holds the launcher's operations (each returns a
// promise) and window.vorn.events.on(name, handler) subscribes to its events.
// Opened in an ordinary browser the page runs on sample data instead, so its
// look and behaviour can be checked without the launcher.
//
// Everything the launcher sends is put into the page with textContent, never
// as markup.
'use strict';

const $ = (id) => document.getElementById(id);

const btnMin = $('btnMin');
const btnExit = $('btnExit');
const btnNewsAll = $('btnNewsAll');
const newsList = $('newsList');
const banner = $('banner');
const bannerImg = $('bannerImg');
const bannerFallback = $('bannerFallback');
const bannerTitle = $('bannerTitle');
const bannerSub = $('bannerSub');
const serverOrb = $('serverOrb');
const serverText = $('serverText');
const playersLine = $('playersLine');
const players = $('players');
const statusEl = $('status');
const statusText = $('statusText');
const statusMsg = statusText.querySelector('.status-msg');
const statusHint = statusText.querySelector('.status-hint');
const fill = $('fill');
const detail = $('detail');
const speed = $('speed');
const btnStart = $('btnStart');
const closeOnStart = $('closeOnStart');
const btnSetting = $('btnSetting');
const launcher = $('launcher');
const optionLayer = $('optionLayer');
const optionBox = optionLayer.querySelector('.option-box');
const btnOptionClose = $('btnOptionClose');
const selApi = $('selApi');
const selRes = $('selRes');
const optionMsg = $('optionMsg');
const toastEl = $('toast');

const RETRY_HINT = 'คลิกเพื่อลองใหม่';
const START_RECHECK_MS = 1500;
const TOAST_MS = 4000;

const serverLook = {
  checking: { text: 'กำลังตรวจสอบ...', color: '#fbbf24' },
  online: { text: 'ออนไลน์', color: '#39ff7a' },
  offline: { text: 'ออฟไลน์', color: '#ff4d4d' },
};

const text = (v) => (v === undefined || v === null ? '' : String(v));
const noop = () => {};

// ---------------------------------------------------------------- preview

const sampleStatuses = [
  { stage: 'connecting', message: 'กำลังเชื่อมต่อเซิร์ฟเวอร์...', percent: 0 },
  { stage: 'checking', message: 'ตรวจสอบไฟล์เกม [1/3]', percent: 40, detail: '502 / 1256 ไฟล์' },
  { stage: 'downloading', message: 'กำลังดาวน์โหลดอัปเดต [1/3]', percent: 63.2, detail: '123.4 MB', speed: '1.2 MB/s' },
  { stage: 'ready', message: 'อัปเดตเรียบร้อย พร้อมเข้าเล่นเกม', percent: 100 },
];

const sampleInfo = {
  news: [
    { title: 'เปิดกิจกรรม WEEKEND SPECIAL EVENT', date: '16/10/2569', new: true },
    { title: 'อัปเดตระบบใหม่ พร้อมของรางวัลมากมาย', date: '10/10/2569', new: true },
    { title: 'ต้อนรับผู้เล่นใหม่ รับไอเทมพิเศษฟรี!', date: '01/10/2569', new: true },
    { title: 'ประกาศเลื่อนการอัปเดต (ชั่วคราว)', date: '07/10/2569', new: true },
    { title: 'กิจกรรม 9.9 EXP x9 KI x9', date: '09/09/2569', new: true },
  ],
  banner: { image: '', title: 'HALLOWEEN EVENT', subtitle: 'ร่วมสนุกกับกิจกรรมสุดพิเศษ', url: '' },
  links: {},
};

const sampleOptions = {
  resolutions: ['640x480', '800x600', '1024x768', '1152x864', '1280x1024'],
  outputAPIs: ['d3d11warp', 'd3d11_fl10_0', 'd3d11_fl10_1', 'd3d11_fl11_0', 'd3d12_fl11_0', 'd3d12_fl12_0', 'bestavailable'],
  resolutionIndex: 2,
  outputAPI: 'd3d11_fl10_1',
  error: '',
};

const PREVIEW_STEP_MS = 900;

// The preview event hub: one handler per event name.
function previewRuntime() {
  const handlers = Object.create(null);
  return {
    on(name, handler) {
      handlers[name] = handler;
    },
    emit(name, payload) {
      const handler = handlers[name];
      if (typeof handler === 'function') handler(payload);
    },
  };
}

// The preview operations, answering with sample data.
function previewApi(hub) {
  let current = sampleStatuses[0];
  const ok = (value) => Promise.resolve(value);
  const fail = (message) => Promise.reject(new Error(message));
  return {
    CurrentStatus: () => ok(current),
    StartUpdate() {
      sampleStatuses.forEach((s, k) => {
        setTimeout(() => {
          current = s;
          hub.emit('status', s);
        }, k * PREVIEW_STEP_MS);
      });
    },
    ServerStatus: () => ok({ state: 'online', players: 12560 }),
    GetLauncherInfo: () => ok(sampleInfo),
    GetSettings: () => ok({ closeOnStart: true }),
    SetCloseOnStart: () => ok(),
    OpenLink: () => fail('ยังไม่ได้ตั้งค่าลิงก์นี้'),
    OpenURL: () => ok(),
    StartGame: () => fail('Preview mode: no game to start'),
    Quit() {
      toast('Preview mode: Quit');
    },
    Minimise() {
      toast('Preview mode: Minimise');
    },
    GetOptions: () => ok(sampleOptions),
    SetOutputAPI: () => ok(),
    SetResolution: () => ok(),
  };
}

// ---------------------------------------------------------------- mode

const bridge = window.vorn && window.vorn.launcher ? window.vorn : null;
let runtime;
let api;
if (bridge) {
  runtime = bridge.events && typeof bridge.events.on === 'function' ? bridge.events : previewRuntime();
  api = bridge.launcher;
} else {
  runtime = previewRuntime();
  api = previewApi(runtime);
}

// Calls an operation and always hands back a promise, also when the bridge
// refuses the call by throwing.
function call(name, ...args) {
  try {
    return Promise.resolve(api[name](...args));
  } catch (err) {
    return Promise.reject(err);
  }
}

let info = { news: [], banner: {}, links: {} };
let toastTimer = 0;

// ---------------------------------------------------------------- drawing

function clampPercent(p) {
  if (typeof p !== 'number' || Number.isNaN(p)) return 0;
  return Math.min(100, Math.max(0, p));
}

function render(s) {
  s = s || {};
  const isError = s.stage === 'error';
  const message = text(s.message);
  // The message may be cut with an ellipsis; the hint beside it never is, and
  // the tooltip carries the whole line.
  statusMsg.textContent = message;
  statusHint.textContent = isError ? ' — ' + RETRY_HINT : '';
  statusEl.title = isError ? message + ' — ' + RETRY_HINT : message;
  statusEl.classList.toggle('error', isError);
  // In the error state the line is a retry button, also for the keyboard.
  if (isError) {
    statusEl.tabIndex = 0;
    statusEl.setAttribute('role', 'button');
  } else {
    statusEl.removeAttribute('tabindex');
    statusEl.removeAttribute('role');
  }
  detail.textContent = text(s.detail);
  speed.textContent = s.stage === 'downloading' ? text(s.speed) : '';
  fill.style.width = clampPercent(s.percent) + '%';
  btnStart.disabled = s.stage !== 'ready';
}

function renderServer(s) {
  s = s || {};
  const look = Object.prototype.hasOwnProperty.call(serverLook, s.state) ? serverLook[s.state] : serverLook.checking;
  serverText.textContent = look.text;
  serverText.style.color = look.color;
  serverOrb.style.backgroundColor = look.color;
  serverOrb.style.color = look.color;
  const known = typeof s.players === 'number' && s.players >= 0;
  playersLine.classList.toggle('hidden', !known);
  if (known) players.textContent = s.players.toLocaleString('en-US');
}

function newsRow(item) {
  item = item || {};
  const row = document.createElement('li');
  row.className = 'news-row no-drag';

  const badge = document.createElement('span');
  badge.className = 'news-badge';
  if (item.new === true) {
    badge.classList.add('is-new');
    badge.textContent = 'NEW';
  }

  const title = document.createElement('span');
  title.className = 'news-title';
  title.textContent = text(item.title);
  title.title = text(item.title);

  const date = document.createElement('span');
  date.className = 'news-date';
  date.textContent = text(item.date);

  row.append(badge, title, date);

  const url = text(item.url);
  if (url !== '') {
    row.classList.add('has-link');
    row.addEventListener('click', () => openURL(url));
  }
  return row;
}

function renderNews(news) {
  const items = Array.isArray(news) ? news.slice(0, 5) : [];
  const rows = items.map(newsRow);
  if (rows.length === 0) {
    const empty = document.createElement('li');
    empty.className = 'news-empty';
    empty.textContent = 'ยังไม่มีข่าว';
    rows.push(empty);
  }
  newsList.replaceChildren(...rows);
}

function renderBanner(b) {
  b = b || {};
  bannerTitle.textContent = text(b.title);
  bannerSub.textContent = text(b.subtitle);
  bannerImg.onload = () => {
    bannerImg.classList.remove('hidden');
    bannerFallback.classList.add('hidden');
  };
  bannerImg.onerror = () => {
    bannerImg.classList.add('hidden');
    bannerFallback.classList.remove('hidden');
  };
  bannerImg.src = text(b.image) || 'images/banner.png';
}

function renderInfo(i) {
  info = i || {};
  renderNews(info.news);
  renderBanner(info.banner || {});
}

// ---------------------------------------------------------------- actions

function toast(message) {
  toastEl.textContent = text(message);
  toastEl.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toastEl.hidden = true;
    toastTimer = 0;
  }, TOAST_MS);
}

function openURL(url) {
  return call('OpenURL', url).then(noop, (err) => toast(String(err)));
}

function openLink(key) {
  return call('OpenLink', key).then(noop, (err) => toast(String(err)));
}

function startGame() {
  // Disabled at once so a second click cannot start a second game; the
  // re-read decides whether it comes back.
  btnStart.disabled = true;
  call('StartGame')
    .then(noop, (err) => toast(String(err)))
    .then(() => {
      setTimeout(() => call('CurrentStatus').then(render, noop), START_RECHECK_MS);
    });
}

// ---------------------------------------------------------------- options

function fillSelect(select, items, selected) {
  const byPosition = typeof selected === 'number';
  const list = Array.isArray(items) ? items : [];
  select.replaceChildren(
    ...list.map((item, index) => {
      const option = document.createElement('option');
      option.textContent = text(item);
      option.value = byPosition ? String(index) : text(item);
      return option;
    }),
  );
  // Leaves no choice shown when nothing matches.
  select.value = String(selected);
}

function showOptionMsg(message, ok) {
  optionMsg.textContent = text(message);
  optionMsg.classList.toggle('ok', ok === true);
}

function save(promise) {
  return promise.then(
    () => showOptionMsg('บันทึกแล้ว ✓', true),
    (err) => showOptionMsg(String(err), false),
  );
}

function openOptions() {
  call('GetOptions').then((o) => {
    o = o || {};
    const backEnd = text(o.outputAPI);
    fillSelect(selApi, o.outputAPIs, backEnd);
    fillSelect(selRes, o.resolutions, typeof o.resolutionIndex === 'number' ? o.resolutionIndex : -1);
    selApi.disabled = backEnd === '';
    selRes.disabled = false;
    showOptionMsg(o.error, false);
    optionLayer.hidden = false;
    // The canvas is out of reach while the dialog is open, for Tab as for the
    // mouse; focus starts on the dialog so the next Tab lands inside it.
    launcher.inert = true;
    optionBox.focus({ preventScroll: true });
  }, noop);
}

function closeOptions() {
  if (optionLayer.hidden) return;
  optionLayer.hidden = true;
  launcher.inert = false;
  btnSetting.focus({ preventScroll: true });
}

// ---------------------------------------------------------------- start-up
// Each subscription comes before its first read, so no event sent after the
// page loaded is lost; nothing is awaited.

runtime.on('status', render);
call('CurrentStatus').then(render, noop);

if (!bridge) {
  // The launcher starts its own update run; only the preview needs a push.
  try {
    api.StartUpdate();
  } catch (err) {
    // nothing to report in preview mode
  }
}

function retry() {
  if (statusEl.classList.contains('error')) call('StartUpdate').catch(noop);
}
statusEl.addEventListener('click', retry);
statusEl.addEventListener('keydown', (e) => {
  if (e.key !== 'Enter' && e.key !== ' ') return;
  e.preventDefault();
  retry();
});

runtime.on('server', renderServer);
call('ServerStatus').then(renderServer, noop);

runtime.on('info', renderInfo);
call('GetLauncherInfo').then(renderInfo, noop);

document.querySelectorAll('[data-link]').forEach((button) => {
  button.addEventListener('click', () => openLink(button.getAttribute('data-link')));
});
btnNewsAll.addEventListener('click', () => openLink('news'));
banner.addEventListener('click', () => {
  const url = info && info.banner ? text(info.banner.url) : '';
  if (url !== '') openURL(url);
});

btnExit.addEventListener('click', () => call('Quit').catch(noop));
btnMin.addEventListener('click', () => call('Minimise').catch(noop));
btnStart.addEventListener('click', startGame);

// A hidden or minimised window pauses START GAME's glow (see .page-hidden).
const followVisibility = () => document.documentElement.classList.toggle('page-hidden', document.hidden);
document.addEventListener('visibilitychange', followVisibility);
followVisibility();

call('GetSettings').then((s) => {
  closeOnStart.checked = !!s && s.closeOnStart === true;
}, noop);
closeOnStart.addEventListener('change', () => {
  call('SetCloseOnStart', closeOnStart.checked).catch((err) =>
    toast('บันทึกการตั้งค่าไม่สำเร็จ: ' + String(err)),
  );
});

btnSetting.addEventListener('click', openOptions);
btnOptionClose.addEventListener('click', closeOptions);
optionLayer.addEventListener('mousedown', (e) => {
  if (e.target === optionLayer) closeOptions();
});
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') closeOptions();
});
selApi.addEventListener('change', () => save(call('SetOutputAPI', selApi.value)));
selRes.addEventListener('change', () => save(call('SetResolution', Number(selRes.value))));
