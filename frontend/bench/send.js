// The time from a click on Send to the request leaving the page, and to the
// first piece of the reply being painted, at the first turn and at turn 150 of
// a conversation. Run by hand: `npm run build && npm run bench -- [--runs N]
// [--against REV]`.
//
// Every page runs in Debian's Chromium against the same stand-in bridge, whose
// answers and events arrive as tasks of their own, as the shell's do. The
// baseline is a bare page measured in the same run (floor/: subscribe, send,
// put the text into the DOM); --against REV also builds the page of a git
// revision and measures it the same way. Pages are measured in turn, each run
// in a rotated order, on a fresh tab.
import { createServer } from 'node:http';
import { readFile, mkdtemp, rm, symlink } from 'node:fs/promises';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join, extname, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { openBrowser, CSP } from '../tests/harness.js';

const FRONT = fileURLToPath(new URL('../', import.meta.url));
const TURNS = 150;
// Exchanges before the first sample, and samples at each length.
const WARM = 3;
const SAMPLES = 5;
// A reply of about 60 words in ten pieces, so a long conversation has text to lay out.
const REPLY = Array.from({ length: 10 }, (_, i) => `Ravens and crows piece ${i}: they solve puzzles, use tools and remember faces. `);
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

const { values: opts } = parseArgs({ options: { runs: { type: 'string', default: '5' }, against: { type: 'string' } } });
const RUNS = Number(opts.runs);

function serve(roots) {
  const server = createServer(async (req, res) => {
    const [, name, ...rest] = new URL(req.url, 'http://x').pathname.split('/');
    const root = roots[name];
    const path = normalize(decodeURIComponent(rest.join('/') || 'index.html')).replace(/^(\.\.[/\\])+/, '');
    try {
      const body = await readFile(join(root, path));
      const type = TYPES[extname(path)] ?? 'application/octet-stream';
      res.writeHead(200, type === 'text/html' ? { 'content-type': type, 'content-security-policy': CSP } : { 'content-type': type }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok({ url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() })));
}

// The page of another revision, built with this checkout's packages.
async function buildRevision(rev) {
  const dir = await mkdtemp(join(tmpdir(), 'corvala-bench-page-'));
  const tar = execFileSync('git', ['archive', rev, '--', '.'], { cwd: FRONT, maxBuffer: 1 << 28 });
  execFileSync('tar', ['-x', '-C', dir], { input: tar });
  await symlink(join(FRONT, 'node_modules'), join(dir, 'node_modules'));
  execFileSync(join(FRONT, 'node_modules/.bin/vite'), ['build', '--logLevel', 'error'], { cwd: dir, stdio: 'inherit' });
  return { dist: join(dir, 'dist'), remove: () => rm(dir, { recursive: true, force: true }) };
}

// Runs in the page before its scripts: a bridge whose answers and events come
// as tasks, and the stopwatch. The click is timed from the event's own stamp.
function standIn({ answers, reply }) {
  const listeners = new Map();
  const later = (fn) => {
    const c = new MessageChannel();
    c.port1.onmessage = fn;
    c.port2.postMessage(0);
  };
  const emit = (event, payload) => {
    for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload });
  };
  const bench = (window.__bench = { streams: 0, watch: false, sample: null });
  let clickAt = 0;
  document.addEventListener('click', (e) => (clickAt = e.timeStamp), true);

  // The first piece is painted when the frame after its DOM change has been produced.
  const awaitPaint = (sample, selector, token) => {
    const seen = () => document.querySelector(selector)?.textContent.includes(token);
    const painted = () =>
      requestAnimationFrame(() =>
        later(() => {
          sample.painted = performance.now() - sample.click;
          bench.sample = sample;
        }),
      );
    const o = new MutationObserver(() => {
      if (!seen()) return;
      o.disconnect();
      painted();
    });
    o.observe(document.body, { subtree: true, childList: true, characterData: true });
  };

  const stream = (id) => {
    const pieces = reply.map((content, sequence) => ({ request_id: id, sequence, content, done: false }));
    const rest = () => {
      for (const p of pieces.slice(1)) later(() => emit(`ollama:stream:${id}:chunk`, p));
      later(() => emit(`ollama:stream:${id}:done`, { request_id: id, total_chunks: pieces.length, total_duration_ms: 3000, eval_count: 60 }));
    };
    if (bench.watch) {
      const sample = { click: clickAt, sent: performance.now() - clickAt };
      bench.watch = false;
      awaitPaint(sample, '.conversation > .msg:last-child .text', reply[0].trim());
      later(() => emit(`ollama:stream:${id}:chunk`, pieces[0]));
      const wait = setInterval(() => {
        if (!bench.sample) return;
        clearInterval(wait);
        rest();
      }, 5);
    } else {
      later(() => emit(`ollama:stream:${id}:chunk`, pieces[0]));
      rest();
    }
  };

  window.__CORVALA__ = {
    invoke(cmd, args) {
      if (cmd === 'ollama_generate_stream') {
        bench.streams += 1;
        stream(args.requestId);
      }
      return new Promise((ok, fail) =>
        later(() => {
          const a = answers[cmd];
          if (a && 'err' in a) fail(a.err);
          else ok(a ? a.ok : null);
        }),
      );
    },
    listen(event, handler) {
      return new Promise((ok) =>
        later(() => {
          if (!listeners.has(event)) listeners.set(event, new Set());
          const entry = (e) => handler(e);
          listeners.get(event).add(entry);
          ok(() => {
            listeners.get(event)?.delete(entry);
            return new Promise((done) => later(done));
          });
        }),
      );
    },
  };
}

const MODELS = [{ name: 'gemma2:latest', size: 5443152417, digest: 'ff02c3702f32', modified_at: '2026-10-21T08:00:00Z' }];
const ANSWERS = {
  ollama_detect: { ok: { running: true, version: '0.5.7', models: MODELS } },
  ollama_list_models: { ok: MODELS },
  get_memory_status: { ok: { total_mb: 32768, used_mb: 12288, available_mb: 20480, usage_percent: 37.5 } },
  check_memory_warning: { ok: { is_low: false, message: null, status: null } },
  detect_oom_error: { ok: { is_oom: false, suggestions: [] } },
  list_mcp_servers: { ok: [] },
};

const settle = (page) => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(ok, 20)))));

const idle = (n) =>
  document.querySelectorAll('.conversation > .msg').length === 2 * n &&
  !document.querySelector('button.stop') &&
  document.querySelector('.conversation > .msg:last-child .text')?.textContent.endsWith('remember faces. ');

// One exchange; with `watch` its sample. `n` counts the exchanges of the conversation.
async function turn(page, n, watch) {
  await page.getByLabel('Message').fill(`Question ${n}: what else do ravens do?`);
  await page.waitForFunction(() => !document.querySelector('form.composer button:not(.stop)')?.disabled);
  if (watch) {
    await settle(page);
    await page.evaluate(() => {
      window.__bench.sample = null;
      window.__bench.watch = true;
    });
  }
  await page.locator('form.composer button').click();
  await page.waitForFunction(idle, n);
  if (!watch) return null;
  await page.waitForFunction(() => window.__bench.sample);
  return page.evaluate(() => window.__bench.sample);
}

async function newChat(page) {
  await page.getByRole('button', { name: 'New chat' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.conversation > .msg').length === 0);
}

// Samples at the first exchange of a conversation and at exchange 150, on one
// tab warmed by a few exchanges first.
async function measure(context, url) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(standIn, { answers: ANSWERS, reply: REPLY });
  await page.goto(url);
  await page.getByLabel('Message').waitFor();
  for (let n = 1; n <= WARM; n += 1) await turn(page, n, false);
  const first = [];
  const last = [];
  for (let i = 0; i < SAMPLES; i += 1) {
    await newChat(page);
    first.push(await turn(page, 1, true));
  }
  for (let n = 2; n < TURNS; n += 1) await turn(page, n, false);
  for (let i = 0; i < SAMPLES; i += 1) last.push(await turn(page, TURNS + i, true));
  await page.close();
  if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
  return { first, last };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (x) => x.toFixed(1).padStart(6);

const roots = { page: join(FRONT, 'dist'), floor: join(FRONT, 'bench/floor') };
let old = null;
if (opts.against) {
  old = await buildRevision(opts.against);
  roots.old = old.dist;
}
const server = await serve(roots);
const browser = await openBrowser();
const pages = Object.keys(roots);
const samples = Object.fromEntries(pages.map((p) => [p, { first: [], last: [] }]));
try {
  for (let run = 0; run < RUNS; run += 1) {
    const order = pages.map((_, i) => pages[(i + run) % pages.length]);
    for (const name of order) {
      const { first, last } = await measure(browser.context, `${server.url}${name}/`);
      samples[name].first.push(...first);
      samples[name].last.push(...last);
      const m = (xs, k) => median(xs.map((s) => s[k])).toFixed(1);
      console.error(`run ${run + 1} ${name}: turn 1 sent ${m(first, 'sent')} painted ${m(first, 'painted')}; turn ${TURNS} sent ${m(last, 'sent')} painted ${m(last, 'painted')} ms`);
    }
  }
} finally {
  await browser.close();
  server.close();
  await old?.remove();
}

const label = { page: 'this page', floor: 'bare page', old: `page at ${opts.against}` };
console.log(`median of ${RUNS} runs of ${SAMPLES} samples, ms after the click (ratio to the bare page)`);
console.log(`${'page'.padEnd(24)} ${'turn'.padStart(4)} ${'sent'.padStart(6)} ${'painted'.padStart(8)}   ratio sent  ratio painted`);
for (const at of ['first', 'last']) {
  const floor = { sent: median(samples.floor[at].map((s) => s.sent)), painted: median(samples.floor[at].map((s) => s.painted)) };
  for (const name of pages) {
    const sent = median(samples[name][at].map((s) => s.sent));
    const painted = median(samples[name][at].map((s) => s.painted));
    console.log(`${label[name].padEnd(24)} ${String(at === 'first' ? 1 : TURNS).padStart(4)} ${fmt(sent)} ${fmt(painted).padStart(8)}   ${(sent / floor.sent).toFixed(2).padStart(10)}  ${(painted / floor.painted).toFixed(2).padStart(13)}`);
  }
}
