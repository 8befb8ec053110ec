// Runs the page bridge's WebView2 transport (the script file named by the
// first argument) against a stand-in for window.chrome.webview, the way the
// Win32 shell answers it. Prints "ok" when every check holds.
'use strict';
const fs = require('fs');
const vm = require('vm');
const assert = require('assert');

const posted = [];
const messageListeners = [];
const windowListeners = {};
const window = {
  chrome: {
    webview: {
      postMessage: (text) => {
        assert.strictEqual(typeof text, 'string', 'the bridge posts texts only');
        posted.push(text);
      },
      addEventListener: (type, fn) => {
        if (type === 'message') messageListeners.push(fn);
      },
    },
  },
  getComputedStyle: (el) => ({ getPropertyValue: (name) => (name === '--app-region' ? el.region : '') }),
  addEventListener: (type, fn) => {
    (windowListeners[type] = windowListeners[type] || []).push(fn);
  },
};
const deliver = (text) => messageListeners.forEach((fn) => fn({ data: text }));
const fire = (type, event) => (windowListeners[type] || []).forEach((fn) => fn(event));
const last = () => JSON.parse(posted[posted.length - 1]);

const context = vm.createContext({ window, JSON, Promise, Error, TypeError, Map, Object, String, setTimeout });
vm.runInContext(fs.readFileSync(process.argv[2], 'utf8'), context);

(async () => {
  const { launcher, events } = window.vorn;

  // Overlapping calls, answered out of order, each by its id.
  const a = launcher.GetSettings();
  const b = launcher.Minimise(1, 'ร้าน');
  assert.strictEqual(posted.length, 2);
  const ca = JSON.parse(posted[0]);
  const cb = JSON.parse(posted[1]);
  assert.deepStrictEqual([ca.kind, ca.op, ca.args], ['call', 'GetSettings', '[]']);
  assert.deepStrictEqual([cb.kind, cb.op, cb.args], ['call', 'Minimise', '[1,"ร้าน"]']);
  assert.ok(Number.isInteger(ca.id) && Number.isInteger(cb.id) && ca.id !== cb.id);
  deliver(JSON.stringify({ kind: 'reply', id: cb.id, ok: true, json: 'null' }));
  deliver(JSON.stringify({ kind: 'reply', id: ca.id, ok: true, json: '{"closeOnStart":true}' }));
  assert.deepStrictEqual(await a, { closeOnStart: true });
  assert.strictEqual(await b, undefined);

  // A failed call rejects with the launcher's error text.
  const f = launcher.StartGame();
  const cf = last();
  deliver(JSON.stringify({ kind: 'reply', id: cf.id, ok: false, json: 'Ostrel.exe: not found' }));
  await assert.rejects(f, (e) => e instanceof Error && e.message === 'Ostrel.exe: not found');

  // Late, unknown and malformed messages change nothing and throw nothing.
  deliver(JSON.stringify({ kind: 'reply', id: cf.id, ok: true, json: '1' }));
  deliver(JSON.stringify({ kind: 'reply', id: 999, ok: true, json: '1' }));
  for (const junk of ['not json', 'null', '42', '{"kind":"event"}', '{"kind":7}']) deliver(junk);

  // Events: every handler in order, each its own copy; a throwing handler
  // does not stop the others.
  const got = [];
  const thrown = [];
  const realSetTimeout = context.setTimeout;
  context.setTimeout = (fn) => { try { fn(); } catch (e) { thrown.push(e.message); } };
  events.on('status', (p) => { p.n = -1; throw new Error('page bug'); });
  const off = events.on('status', (p) => got.push(p.n));
  events.on('server', (p) => got.push('server ' + p.online));
  deliver(JSON.stringify({ kind: 'event', name: 'status', payload: { n: 1 } }));
  deliver(JSON.stringify({ kind: 'event', name: 'server', payload: { online: true } }));
  deliver(JSON.stringify({ kind: 'event', name: 'status', payload: { n: 2 } }));
  off();
  deliver(JSON.stringify({ kind: 'event', name: 'status', payload: { n: 3 } }));
  context.setTimeout = realSetTimeout;
  assert.deepStrictEqual(got, [1, 'server true', 2]);
  assert.deepStrictEqual(thrown, ['page bug', 'page bug', 'page bug']);

  // A page that replaces JSON afterwards does not bend the bridge.
  context.JSON = { stringify: () => 'bent', parse: () => 'bent' };
  const g = launcher.GetSettings();
  const cg = last();
  assert.strictEqual(cg.op, 'GetSettings');
  deliver('{"kind":"reply","id":' + cg.id + ',"ok":true,"json":"[1,2]"}');
  assert.deepStrictEqual(await g, [1, 2]);

  // Dragging: a primary press on a drag region, then a move, asks the shell.
  const before = posted.length;
  const handle = { nodeType: 1, region: 'drag' };
  const button = { nodeType: 1, region: 'no-drag' };
  fire('mousedown', { button: 0, buttons: 1, detail: 1, target: button });
  fire('mousemove', { buttons: 1 });
  assert.strictEqual(posted.length, before, 'no drag from a no-drag control');
  fire('mousedown', { button: 0, buttons: 1, detail: 1, target: handle });
  fire('mousemove', { buttons: 1 });
  fire('mousemove', { buttons: 1 });
  assert.strictEqual(posted.length, before + 1, 'one drag request per press');
  assert.deepStrictEqual(last(), { kind: 'drag' });

  console.log('ok');
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
