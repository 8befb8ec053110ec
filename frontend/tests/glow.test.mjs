// START GAME's glow: drawn by the compositor alone (only opacity moves), yet
// the same picture as the box-shadow animation it replaces at the ends and
// the middle of its cycle; paused while the page is hidden; steady for
// readers who ask for less motion. GLOW_FRAMES_DIR=<folder> keeps the frames
// compared (old-*.png: the box-shadow animation, new-*.png: the page).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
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

const ready = { stage: 'ready', message: 'พร้อมเล่น', percent: 100, detail: '', speed: '' };
const replies = {
  CurrentStatus: { ok: ready },
  ServerStatus: { ok: { state: 'online', players: 5 } },
  GetLauncherInfo: { ok: { news: [], banner: { image: '', title: '', subtitle: '', url: '' }, links: {} } },
  GetSettings: { ok: { closeOnStart: false } },
};

const DIM = '0 0 14px #4696ff8c, inset 0 0 18px #78beff59';
const BRIGHT = '0 0 26px #5aaafff2, inset 0 0 24px #96d2ff8c';
// The glow as it was: the button's own box-shadow, animated.
const OLD_LOOK = `
  #btnStart::before, #btnStart::after { display: none !important; }
  #btnStart:not(:disabled) { animation: shine-old 2.4s ease-in-out infinite !important; }
  @keyframes shine-old { 0%, 100% { box-shadow: ${DIM}; } 50% { box-shadow: ${BRIGHT}; } }`;

async function openReady(options = {}) {
  const page = await browser.newPage();
  if (options.reducedMotion) await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.addInitScript(fakeBridge, withOperations(replies));
  await page.goto(server.url);
  await page.waitForFunction(() => !document.getElementById('btnStart').disabled, null, { timeout: 5000 });
  // Enabling the button fades its colours in; the frames wait for the end.
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => !(a instanceof CSSTransition) || a.playState !== 'running'),
  );
  return page;
}

const glowAnimations = (page) =>
  page.evaluate(() =>
    document
      .getAnimations()
      .filter((a) => a instanceof CSSAnimation && a.effect.target === document.getElementById('btnStart'))
      .map((a) => ({
        name: a.animationName,
        pseudo: a.effect.pseudoElement || '',
        state: a.playState,
        properties: [
          ...new Set(
            a.effect
              .getKeyframes()
              .flatMap((k) => Object.keys(k))
              .filter((p) => !['offset', 'computedOffset', 'easing', 'composite'].includes(p)),
          ),
        ],
        keyframes: a.effect.getKeyframes().map((k) => [k.offset, k.opacity, k.easing]),
        duration: a.effect.getTiming().duration,
        iterations: a.effect.getTiming().iterations,
      })),
  );

// Every animation of the page frozen at the given point of the 2.4 s cycle.
const freezeAt = (page, fraction) =>
  page.evaluate((t) => {
    for (const a of document.getAnimations()) {
      a.pause();
      a.currentTime = t;
    }
  }, fraction * 2400);

// The button and the room its glow takes around it.
async function shot(page) {
  const box = await page.locator('#btnStart').boundingBox();
  const m = 40;
  return page.screenshot({ clip: { x: box.x - m, y: box.y - m, width: box.width + 2 * m, height: box.height + 2 * m } });
}

// Per-pixel difference of two PNGs of one size, decoded by the page:
// the mean and the largest difference of any channel.
function compare(page, a, b) {
  return page.evaluate(
    async ([a64, b64]) => {
      const pixels = async (b64) => {
        const blob = await (await fetch('data:image/png;base64,' + b64)).blob();
        const bmp = await createImageBitmap(blob);
        const c = new OffscreenCanvas(bmp.width, bmp.height);
        const g = c.getContext('2d');
        g.drawImage(bmp, 0, 0);
        return g.getImageData(0, 0, bmp.width, bmp.height).data;
      };
      const [p, q] = [await pixels(a64), await pixels(b64)];
      if (p.length !== q.length) return { mean: Infinity, max: Infinity };
      let sum = 0;
      let max = 0;
      for (let i = 0; i < p.length; i++) {
        const d = Math.abs(p[i] - q[i]);
        sum += d;
        if (d > max) max = d;
      }
      return { mean: sum / p.length, max };
    },
    [a.toString('base64'), b.toString('base64')],
  );
}

function keep(name, png) {
  const dir = process.env.GLOW_FRAMES_DIR;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, name), png);
}

test('the glow animates only opacity: two layers cross-fading over 2.4 s ease-in-out, for ever', async () => {
  const page = await openReady();
  const anims = await glowAnimations(page);
  assert.deepEqual(
    anims.map((a) => [a.pseudo, a.name, a.state, a.properties, a.duration, a.iterations]),
    [
      ['::before', 'shine-dim', 'running', ['opacity'], 2400, Infinity],
      ['::after', 'shine-bright', 'running', ['opacity'], 2400, Infinity],
    ],
  );
  for (const a of anims) {
    const [lo, hi] = a.name === 'shine-dim' ? [1, 0] : [0, 1];
    assert.deepEqual(
      a.keyframes.map(([offset, opacity, easing]) => [offset, Number(opacity), easing]),
      [
        [0, lo, 'ease-in-out'],
        [0.5, hi, 'ease-in-out'],
        [1, lo, 'ease-in-out'],
      ],
      a.name,
    );
  }
  // Nothing else on the button moves.
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('btnStart')).animationName), 'none');
  assert.deepEqual(page.__errors || [], []);
  await page.close();
});

test('the glow looks as the box-shadow animation did at 0 %, 50 % and 100 % of its cycle, and off when disabled', async (t) => {
  const page = await openReady();
  const before = {};
  const cases = [
    ['0', 0],
    ['50', 0.5],
    ['100', 0.9999],
  ];
  await page.addStyleTag({ content: OLD_LOOK });
  for (const [name, at] of cases) {
    await freezeAt(page, at);
    before[name] = await shot(page);
    keep(`old-${name}.png`, before[name]);
  }
  await page.evaluate(() => document.querySelector('style:last-of-type').remove());
  // The styles swap without any animation left frozen in between.
  await page.waitForFunction(() => document.getAnimations().length >= 2);
  for (const [name, at] of cases) {
    await freezeAt(page, at);
    const now = await shot(page);
    keep(`new-${name}.png`, now);
    const d = await compare(page, before[name], now);
    t.diagnostic(`at ${name} %: mean difference ${d.mean.toFixed(3)}, largest ${d.max}`);
    // Drawn on a layer of its own, a blur may round a little differently.
    assert.ok(d.mean < 0.5 && d.max <= 24, `at ${name} %: mean ${d.mean.toFixed(3)}, max ${d.max}`);
  }
  // Between the ends a cross-fade is near the shadows' interpolation.
  await page.addStyleTag({ content: OLD_LOOK });
  await freezeAt(page, 0.25);
  const oldQuarter = await shot(page);
  keep('old-25.png', oldQuarter);
  await page.evaluate(() => document.querySelector('style:last-of-type').remove());
  await page.waitForFunction(() => document.getAnimations().length >= 2);
  await freezeAt(page, 0.25);
  const newQuarter = await shot(page);
  keep('new-25.png', newQuarter);
  const q = await compare(page, oldQuarter, newQuarter);
  t.diagnostic(`at 25 %: mean difference ${q.mean.toFixed(3)}, largest ${q.max}`);
  assert.ok(q.mean < 3, `at 25 %: mean ${q.mean.toFixed(3)}, max ${q.max}`);

  // Disabled: no glow at all, as before.
  const settled = () =>
    page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await page.evaluate(() => (document.getElementById('btnStart').disabled = true));
  await settled();
  const off = await shot(page);
  await page.addStyleTag({ content: OLD_LOOK });
  await settled();
  const offBefore = await shot(page);
  const d = await compare(page, offBefore, off);
  assert.ok(d.mean < 0.5 && d.max <= 24, `disabled: mean ${d.mean.toFixed(3)}, max ${d.max}`);
  assert.deepEqual(page.__errors || [], []);
  await page.close();
});

test('a hidden page pauses the glow and a shown one resumes it', async () => {
  const page = await openReady();
  const states = () => glowAnimations(page).then((a) => a.map((x) => x.state));
  const setHidden = (hidden) =>
    page.evaluate((h) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
  assert.deepEqual(await states(), ['running', 'running']);
  await setHidden(true);
  assert.deepEqual(await states(), ['paused', 'paused']);
  await setHidden(false);
  assert.deepEqual(await states(), ['running', 'running']);
  await page.close();
});

test('with reduced motion the glow stands still in its dim state', async () => {
  const page = await openReady({ reducedMotion: true });
  assert.deepEqual(await glowAnimations(page), []);
  const steady = await shot(page);
  keep('reduced-motion.png', steady);
  await page.close();

  const moving = await openReady();
  await moving.addStyleTag({ content: OLD_LOOK });
  await freezeAt(moving, 0);
  const d = await compare(moving, await shot(moving), steady);
  assert.ok(d.mean < 0.5 && d.max <= 24, `mean ${d.mean.toFixed(3)}, max ${d.max}`);
  await moving.close();
});
