// Shared set-up for the page tests: a small static server for dist/ on the
// loopback address and Debian's Chromium driven headless by playwright-core.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const distDir = path.resolve(here, '..', 'dist');

// The operations the launcher's bridge offers, in its order, from the one list
// in src/core/app/bridge.cpp: the build writes them to bridge_operations.json
// in its folder, and scripts/test.sh names that file in VORN_BRIDGE_OPERATIONS
// (else the usual build folders are tried). Read when first asked for, so
// that a tool without the fake bridge needs no build.
let operationList;
export function operations() {
  operationList ??= loadOperations();
  return operationList;
}

function loadOperations() {
  const root = path.resolve(here, '..', '..');
  const candidates = process.env.VORN_BRIDGE_OPERATIONS
    ? [process.env.VORN_BRIDGE_OPERATIONS]
    : ['build-asan', 'build'].map((b) => path.join(root, b, 'bridge_operations.json'));
  for (const file of candidates) {
    if (fs.existsSync(file)) return JSON.parse(fs.readFileSync(file, 'utf8'));
  }
  throw new Error(
    `no page operations in ${candidates.join(' or ')}: build the project first ` +
      '(cmake --build <build>) and set VORN_BRIDGE_OPERATIONS=<build>/bridge_operations.json',
  );
}

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
};

export function startServer(root = distDir) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    let rel = decodeURIComponent(url.pathname);
    if (rel.endsWith('/')) rel += 'index.html';
    const file = path.resolve(root, '.' + rel);
    if (!file.startsWith(root + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
      res.end(data);
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

export async function launchBrowser() {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-page-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    viewport: { width: 960, height: 540 },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    context,
    async newPage() {
      const page = await context.newPage();
      page.on('pageerror', (err) => {
        page.__errors = page.__errors || [];
        page.__errors.push(err);
      });
      return page;
    },
    async close() {
      await context.close();
      fs.rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// A stand-in for the shell's bridge, installed before the page's script runs
// (page.addInitScript(fakeBridge, withOperations(replies))). It offers the
// launcher's operations; every call is recorded (subscriptions as
// "on:<name>"); replies come from the table given,
// { Name: { ok: value } | { err: "message" } | { pending: true } }
// (a pending call never settles); window.__fake.emit
// delivers an event to every handler of its name.
export function fakeBridge({ names, replies }) {
  const handlers = {};
  const calls = [];
  const launcher = {};
  for (const name of names) {
    launcher[name] = (...args) => {
      calls.push([name, ...args]);
      const r = window.__fake.replies[name];
      if (r && r.pending) return new Promise(() => {});
      if (r && 'err' in r) return Promise.reject(new Error(r.err));
      return Promise.resolve(r ? r.ok : undefined);
    };
  }
  window.vorn = {
    launcher,
    events: {
      on(name, handler) {
        calls.push(['on:' + name]);
        (handlers[name] = handlers[name] || []).push(handler);
      },
    },
  };
  window.__fake = {
    calls,
    replies,
    emit(name, payload) {
      for (const h of handlers[name] || []) h(payload);
    },
  };
}

// fakeBridge's argument: the operations travel with the replies into the page.
export const withOperations = (replies) => ({ names: operations(), replies });

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
