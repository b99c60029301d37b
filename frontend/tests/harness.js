// Serves the built page on localhost under a strict content policy and opens it
// in Debian's Chromium with a stand-in for the shell's bridge.
import { createServer } from 'node:http';
import { readFile, mkdtemp, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

// CORVALA_PAGE_DIST tries the tests on a page built elsewhere (an older one, say).
const DIST = process.env.CORVALA_PAGE_DIST ?? fileURLToPath(new URL('../dist/', import.meta.url));
export const CHROMIUM = process.env.CORVALA_CHROMIUM ?? '/usr/bin/chromium';
// Stricter than the shell's own policy: nothing inline at all.
export const CSP = "default-src 'self'; script-src 'self'; style-src 'self'";

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' };

export async function serveDist() {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error(`no built page in ${DIST}: run npm run build first`);
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(DIST, path === '/' ? 'index.html' : path);
    try {
      const body = await readFile(file);
      const type = TYPES[extname(file)] ?? 'application/octet-stream';
      const headers = { 'content-type': type };
      if (type === 'text/html') headers['content-security-policy'] = CSP;
      res.writeHead(200, headers).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((ok) => server.close(ok)) };
}

export async function openBrowser() {
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: install the Debian package chromium`);
  const profile = await mkdtemp(join(tmpdir(), 'corvala-page-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1100, height: 760 },
  });
  return {
    context,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// Runs in the page before its scripts. Each command answers from `answers`
// ({ ok: value } or { err: text }; null when not given, and { held: true }
// waits until the test calls release()); every call and every subscription is
// recorded in order; the test plays events with emit().
function standIn(answers) {
  const log = [];
  const listeners = new Map();
  const violations = [];
  const held = new Map();
  document.addEventListener('securitypolicyviolation', (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  window.__standin = {
    answers,
    log,
    violations,
    calls: (cmd) => log.filter((l) => l.cmd === cmd),
    listening: (event) => (listeners.get(event)?.size ?? 0) > 0,
    emit(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload });
    },
    release(cmd, answer) {
      for (const settle of held.get(cmd) ?? []) settle(answer);
      held.delete(cmd);
    },
  };
  window.__CORVALA__ = {
    invoke(cmd, args) {
      log.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      const a = answers[cmd];
      if (a?.held) {
        return new Promise((ok, fail) => {
          if (!held.has(cmd)) held.set(cmd, []);
          held.get(cmd).push((r) => ('err' in r ? fail(r.err) : ok(r.ok)));
        });
      }
      if (a && 'err' in a) return Promise.reject(a.err);
      return Promise.resolve(a ? a.ok : null);
    },
    listen(event, handler) {
      log.push({ listen: event });
      if (answers.__refuseListen) return Promise.reject(answers.__refuseListen);
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = (e) => handler(e);
      listeners.get(event).add(entry);
      return Promise.resolve(() => {
        listeners.get(event)?.delete(entry);
        return Promise.resolve();
      });
    },
  };
}

export const MODELS = [
  { name: 'llama3.2:latest', size: 2019393189, digest: 'a80c4f17acd5', modified_at: '2026-11-02T10:11:12Z' },
  { name: 'gemma2:latest', size: 5443152417, digest: 'ff02c3702f32', modified_at: '2026-10-21T08:00:00Z' },
];

// Answers of a machine with the local server running and plenty of memory.
export const HEALTHY = {
  ollama_detect: { ok: { running: true, version: '0.5.7', models: MODELS } },
  ollama_list_models: { ok: MODELS },
  get_memory_status: { ok: { total_mb: 32768, used_mb: 12288, available_mb: 20480, usage_percent: 37.5 } },
  check_memory_warning: { ok: { is_low: false, message: null, status: { total_mb: 32768, used_mb: 12288, available_mb: 20480, usage_percent: 37.5 } } },
  detect_oom_error: { ok: { is_oom: false, suggestions: [] } },
  list_mcp_servers: { ok: [] },
};

// The answer of a machine whose local server is not running.
export const NOT_RUNNING = { ok: { running: false, version: null, models: [] } };

// `clock`: the page's timers run only when the test moves the clock on.
export async function openPage(context, url, answers, { clock = false } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  if (clock) await page.clock.install();
  await page.addInitScript(standIn, answers);
  await page.goto(url);
  page.errors = errors;
  return page;
}

export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__standin.emit(e, p), [event, payload]);
export const log = (page) => page.evaluate(() => window.__standin.log);
export const setAnswer = (page, cmd, answer) => page.evaluate(([c, a]) => (window.__standin.answers[c] = a), [cmd, answer]);
export const release = (page, cmd, answer) => page.evaluate(([c, a]) => window.__standin.release(c, a), [cmd, answer]);
export const calls = (page, cmd) => page.evaluate((c) => window.__standin.calls(c), cmd);
// What the window hears when it gains the focus (a headless browser never gives it for real).
export const focusWindow = (page) => page.evaluate(() => window.dispatchEvent(new Event('focus')));
export const waitListening = (page, event) => page.waitForFunction((e) => window.__standin.listening(e), event);
// What the window hears when the shell hides or shows it.
export const setShown = (page, shown) =>
  page.evaluate((v) => {
    Object.defineProperty(document, 'visibilityState', { value: v ? 'visible' : 'hidden', configurable: true });
    Object.defineProperty(document, 'hidden', { value: !v, configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  }, shown);
// How much of the element the person can see (0 to 1), in every box that
// scrolls it, once the frames after the last change have been drawn. Scroll
// offsets are whole pixels, so an element in view may lose a fraction of one.
export const visibleShare = (locator) =>
  locator.evaluate(
    (el) =>
      new Promise((ok) =>
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            const o = new IntersectionObserver(([e]) => {
              o.disconnect();
              ok(e.intersectionRatio);
            });
            o.observe(el);
          }),
        ),
      ),
  );
