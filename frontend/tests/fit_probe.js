// Draws a status with the page's own render() and reports where its texts
// ended up. Loaded into the page by the Chromium tests and by the WebKitGTK
// test of the real launcher, so both engines are held to the same numbers.
window.__fit = function fit(status) {
  render(status);
  const box = (sel) => document.querySelector(sel).getBoundingClientRect();
  const line = box('.status-line');
  const hintEl = document.querySelector('.status-hint');
  const hint = hintEl.getBoundingClientRect();
  const msgEl = document.querySelector('.status-msg');
  const detailEl = document.getElementById('detail');
  const speedEl = document.getElementById('speed');
  const row = box('.progress-row');
  // START GAME reaches further left than its box: the diamond is turned 45°.
  const startLeft = Math.min(box('#btnStart').left, box('.start-diamond-left').left);
  const startBottom = box('#btnStart').bottom;
  const rowEnd = Math.max(detailEl.getBoundingClientRect().right, speedEl.textContent ? speedEl.getBoundingClientRect().right : 0);
  return {
    lineRight: line.right,
    startLeft,
    hint: hintEl.textContent,
    hintVisible: hintEl.textContent === '' || (hint.right <= line.right + 0.5 && hint.width > 0),
    hintRight: hint.right,
    messageCut: msgEl.scrollWidth > msgEl.clientWidth + 0.5,
    detailFits: detailEl.scrollWidth <= detailEl.clientWidth + 0.5,
    detailWidth: detailEl.scrollWidth,
    speedWidth: speedEl.textContent ? speedEl.getBoundingClientRect().width : 0,
    rowTop: row.top,
    startBottom,
    rowEnd,
    switchLeft: box('.close-switch').left,
  };
};

// The statuses that once lost text: long errors whose retry hint went under
// START GAME, and byte counts cut beside a speed. Widest sizes humanBytes gives.
window.__fitCases = [
  { stage: 'error', message: 'เชื่อมต่อเซิร์ฟเวอร์ไม่ได้ (version check: HTTP 404)', percent: 0, detail: '', speed: '' },
  { stage: 'error', message: 'ดาวน์โหลดไม่สำเร็จ [1/3] (zip: HTTP 503)', percent: 0, detail: '', speed: '' },
  { stage: 'error', message: 'x', percent: 0, detail: '', speed: '' },
  { stage: 'error', message: 'ติดตั้งไฟล์ไม่สำเร็จ [12/12] (data/maps/north/a-very-long-folder-name/part01.dat: open: Permission denied)'.repeat(3), percent: 0, detail: '', speed: '' },
  { stage: 'connecting', message: 'กำลังเชื่อมต่อเซิร์ฟเวอร์...', percent: 0, detail: '', speed: '' },
  { stage: 'downloading', message: 'กำลังดาวน์โหลดอัปเดต [1/3]', percent: 32, detail: '7.4 MB / 22.7 MB', speed: '1.2 MB/s' },
  { stage: 'downloading', message: 'กำลังดาวน์โหลดอัปเดต [10/10]', percent: 99, detail: '999.9 MB / 999.9 MB', speed: '999.9 MB/s' },
  { stage: 'downloading', message: 'กำลังดาวน์โหลดอัปเดต [3/3]', percent: 9, detail: '9.9 GB / 99.9 GB', speed: '999.9 KB/s' },
  { stage: 'checking', message: 'ตรวจสอบไฟล์เกม [10/10]', percent: 50, detail: '99999 / 99999 ไฟล์', speed: '' },
];

// Every case drawn in turn; a failure names the case and what was lost.
window.__fitReport = function fitReport() {
  const failures = [];
  const measured = window.__fitCases.map((s) => {
    const m = window.__fit(s);
    const name = s.stage + ' "' + s.message.slice(0, 40) + '" ' + (s.detail || '');
    if (m.lineRight > m.startLeft + 0.5) failures.push(name + ': status line runs under START GAME to x ' + m.lineRight);
    if (!m.hintVisible) failures.push(name + ': the retry hint is cut (ends at ' + m.hintRight + ', line ' + m.lineRight + ')');
    if (s.stage === 'error' && m.hint !== ' — คลิกเพื่อลองใหม่') failures.push(name + ': hint is "' + m.hint + '"');
    if (!m.detailFits) failures.push(name + ': the detail is cut (' + m.detailWidth + ' px of text)');
    if (m.rowTop < m.startBottom && m.rowEnd > m.startLeft + 0.5) failures.push(name + ': progress row runs under START GAME');
    if (m.rowEnd > m.switchLeft - 4) failures.push(name + ': progress row reaches the close-on-start switch');
    return Object.assign({ name }, m);
  });
  return { failures, measured };
};
