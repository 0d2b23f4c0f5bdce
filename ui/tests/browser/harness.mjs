// Browser test harness: the built pages in Debian's Chromium, each window a page
// of one browser context with the stand-in bridge, and a scripted desktop behind
// the bridge.
//
// Use: one browser, one server and one desktop per test file, the desktop reset
// after each test (its pages are reused: making a page is slow on a busy machine):
//
//   import { after, afterEach, before, test } from 'node:test';
//   import { launchChromium, openDesktop, startServer } from './harness.mjs';
//   let browser, server, desktop;
//   before(async () => {
//     browser = await launchChromium(); server = await startServer();
//     desktop = await openDesktop(browser, server);
//   });
//   afterEach(() => desktop.reset());
//   after(async () => { await desktop?.close(); await browser?.close(); await server?.close(); });
//
//   test('...', async () => {
//       desktop.handle('is_paired', () => true);          // scripted answer (sync or async)
//       desktop.handle('start_pairing', () => { throw new Error('relay unreachable'); }); // rejects with that text
//       const held = desktop.hold('get_language');         // the next call waits for held.resolve/reject
//       const card = await desktop.open('card');           // a window: a page whose bridge label is 'card'
//       await held.called;                                 // { label, args } once the call arrived
//       await desktop.emit('ui-state', { phase: 'idle' }); // to every open page, resolved once delivered
//       held.resolve({ choice: 'ko', lang: 'ko' });
//       await desktop.waitFor(() => desktop.sizes.length > 0, 'a setSize');
//       // desktop.calls / sizes / drags / emits record what the pages did, in order
//   });
//
// - Commands answer null unless scripted; `get_language` answers English.
//   `setSize` and `startDragging` can be scripted by those names like commands.
// - An event sent by a page (`emit`) reaches every open page, the sender included;
//   `desktop.emitTo(label, ...)` reaches the pages of one label.
// - `await desktop.emit(...)` returns after every page's handlers ran and the
//   renders they caused are done (Preact renders in a microtask), so a following
//   `page.evaluate` sees the result; no sleeping is needed.
// - Clock: Playwright's clock belongs to the context and cannot be taken out
//   again, so a test that needs it opens a desktop of its own:
//   `await desktop.clock.install({ time: 0 }); await desktop.clock.pauseAt(1000)`
//   before `open`, then `desktop.clock.runFor(ms)` / `fastForward(ms)`.
//   While it is paused, timers and animation frames only run when the test
//   advances it; the frame's subscriptions use layout effects, which do not wait
//   for a frame, but a view's plain `useEffect` does.
// - `desktop.errors` collects page errors and console errors (a violation of the
//   content-security policy shows there); assert it is empty where that matters.
// - Options of `open(label, options)` and `load(page, label, options)`:
//   `labelFails` (reading the label throws), `noBridge` (no bridge at all).
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { installStandInBridge } from './stand_in_bridge.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const DIST = path.resolve(here, '../../dist');

// Bounds a hang only; nothing waits for it in a passing test.
const HANG_MS = 15_000;

// The policy the desktop serves its pages with, read from the shell's source
// (the string literals of kAssetPolicy), so that the pages are tried under it.
export const SHELL_HEADER = path.resolve(here, '../../../src/shell/gtk/gtk_shell.hpp');
export function assetPolicy(header) {
  const found = /kAssetPolicy\s*=((?:\s*"[^"]*")+)\s*;/.exec(header);
  if (!found) throw new Error('no kAssetPolicy in the shell header');
  return [...found[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]).join('');
}
export const CONTENT_POLICY = assetPolicy(readFileSync(SHELL_HEADER, 'utf8'));

export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.ZULI_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-dev-shm-usage',
    ],
  });
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

// Serves the built folder on loopback: { url, close() }.
export async function startServer(folder = DIST) {
  const root = path.resolve(folder);
  const server = createServer(async (request, response) => {
    const pathname = new URL(request.url, 'http://x').pathname;
    const file = path.resolve(root, `.${pathname === '/' ? '/index.html' : decodeURIComponent(pathname)}`);
    if (request.method !== 'GET' || !file.startsWith(root + path.sep)) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, {
        'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream',
        'content-security-policy': CONTENT_POLICY,
        'cache-control': 'no-store',
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

const DEFAULT_ANSWERS = { get_language: () => ({ choice: 'system', lang: 'en' }) };

function errorText(error) {
  return error instanceof Error ? error.message : String(error);
}

class Desktop {
  constructor(context, baseUrl) {
    this.context = context;
    this.clock = context.clock;
    this.baseUrl = baseUrl;
    this.labels = new Map(); // page -> label
    this.calls = []; // { label, cmd, args }
    this.sizes = []; // { label, width, height }
    this.drags = []; // { label }
    this.emits = []; // { label, event, payload }: events sent by pages
    this.errors = [];
    this.handlers = new Map();
    this.holds = new Map();
    this.waiters = new Set();
    this.idle = []; // blank pages left by reset
  }

  // Scripts the answer of a command (or of 'setSize' / 'startDragging'):
  // fn(args, { label }) returns the result or a Promise of it; a throw or a
  // rejection fails the call with the error's message.
  handle(name, fn) {
    this.handlers.set(name, fn);
  }

  // Holds the next call of `name`: returns { called, resolve(value), reject(text) };
  // `called` resolves with { label, args } when the call arrives.
  hold(name) {
    let arrived;
    let answer;
    const held = {
      called: new Promise((resolve) => (arrived = resolve)),
      answer: new Promise((resolve, reject) => (answer = { resolve, reject })),
      resolve: (value = null) => answer.resolve(value),
      reject: (text) => answer.reject(new Error(text)),
      arrived: (call) => arrived(call),
    };
    if (!this.holds.has(name)) this.holds.set(name, []);
    this.holds.get(name).push(held);
    return held;
  }

  // Opens a window: a page (a fresh one, or one left by `reset`) with the
  // stand-in bridge labelled `label`, loaded with the built page; resolves once
  // the frame has rendered.
  async open(label, options = {}) {
    return this.load(this.idle.pop() ?? (await this.#newPage()), label, options);
  }

  // Loads an open page again as the window `label` (a fresh page script, the
  // same browser page): cheaper than `open` when a test walks through windows.
  async load(page, label, { labelFails = false, noBridge = false } = {}) {
    this.labels.set(page, label);
    const settings = new URLSearchParams({ label });
    if (labelFails) settings.set('labelFails', '');
    if (noBridge) settings.set('noBridge', '');
    await page.goto(`${this.baseUrl}/index.html?${settings}`);
    await page.waitForFunction(() => document.documentElement.hasAttribute('data-window'));
    return page;
  }

  // Ends the test's windows and forgets what was recorded and scripted; the pages
  // are kept blank for the next `open` (making a page is the slow part).
  async reset() {
    this.#cancelWaiters();
    const pages = [...this.labels.keys()];
    this.labels.clear();
    await Promise.all(pages.map((page) => page.goto('about:blank')));
    this.idle.push(...pages);
    for (const list of [this.calls, this.sizes, this.drags, this.emits, this.errors]) list.length = 0;
    this.handlers.clear();
    this.holds.clear();
  }

  async #newPage() {
    const page = await this.context.newPage();
    const labelOf = () => this.labels.get(page) ?? '?';
    page.on('pageerror', (error) => this.errors.push(`${labelOf()}: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error') this.errors.push(`${labelOf()}: ${message.text()}`);
    });
    page.on('close', () => this.labels.delete(page));
    return page;
  }

  // Sends an event to every open page; resolves once each page's handlers ran.
  emit(event, payload = null) {
    return this.#deliver([...this.labels.keys()], event, payload);
  }

  emitTo(label, event, payload = null) {
    const pages = [...this.labels].filter(([, l]) => l === label).map(([page]) => page);
    return this.#deliver(pages, event, payload);
  }

  // Resolves once a page has at least one listener for `event`.
  async listening(page, event) {
    await page.waitForFunction((name) => (globalThis.__zuliStandIn?.listenerCount(name) ?? 0) > 0, event);
  }

  // Resolves when predicate() holds, checked now and after each recorded act.
  waitFor(predicate, what = 'a condition') {
    if (predicate()) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const waiter = {
        cancel: () => {
          clearTimeout(timer);
          reject(new Error(`closed while waiting for ${what}`));
        },
        check: () => {
          if (!predicate()) return;
          this.waiters.delete(waiter);
          clearTimeout(timer);
          resolve();
        },
      };
      const timer = setTimeout(() => {
        this.waiters.delete(waiter);
        reject(new Error(`timed out waiting for ${what}`));
      }, HANG_MS);
      this.waiters.add(waiter);
    });
  }

  callsOf(cmd, label) {
    return this.calls.filter((c) => c.cmd === cmd && (label === undefined || c.label === label));
  }

  async close() {
    this.#cancelWaiters();
    await this.context.close();
  }

  #cancelWaiters() {
    for (const waiter of this.waiters) waiter.cancel();
    this.waiters.clear();
  }

  async #deliver(pages, event, payload) {
    await Promise.all(
      pages.map((page) =>
        page
          .evaluate(([name, value]) => globalThis.__zuliStandIn?.deliver(name, value), [event, payload])
          .catch(() => {}),
      ),
    );
  }

  #recorded() {
    for (const waiter of [...this.waiters]) waiter.check();
  }

  async #answer(name, args, label) {
    const held = this.holds.get(name)?.shift();
    try {
      let value;
      if (held) {
        held.arrived({ label, args });
        value = await held.answer;
      } else {
        const handler = this.handlers.get(name) ?? DEFAULT_ANSWERS[name];
        value = handler ? await handler(args, { label }) : null;
      }
      return { ok: true, value: value === undefined ? null : JSON.parse(JSON.stringify(value)) };
    } catch (error) {
      return { ok: false, error: errorText(error) };
    }
  }

  // Everything a page's stand-in bridge sends arrives here.
  async onPageMessage(page, message) {
    const label = this.labels.get(page) ?? '?';
    switch (message.op) {
      case 'invoke':
        this.calls.push({ label, cmd: message.name, args: message.args });
        this.#recorded();
        return this.#answer(message.name, message.args, label);
      case 'window':
        if (message.name === 'setSize') this.sizes.push({ label, ...message.args });
        else this.drags.push({ label });
        this.#recorded();
        return this.#answer(message.name, message.args, label);
      case 'emit':
        this.emits.push({ label, event: message.event, payload: message.payload });
        this.#recorded();
        await this.emit(message.event, message.payload);
        return { ok: true, value: null };
      default:
        return { ok: false, error: `unknown stand-in request ${message.op}` };
    }
  }
}

// A fresh browser context (its own profile state) holding one scripted desktop.
export async function openDesktop(browser, server, { viewport = { width: 800, height: 600 } } = {}) {
  const context = await browser.newContext({ viewport });
  context.setDefaultTimeout(HANG_MS);
  const desktop = new Desktop(context, server.url);
  await context.exposeBinding('__zuliDesk', ({ page }, message) => desktop.onPageMessage(page, message));
  await context.addInitScript(installStandInBridge);
  return desktop;
}
