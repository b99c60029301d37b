import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { HEALTHY, emit, log, openBrowser, openPage, serveDist, setAnswer, waitListening } from './harness.js';

let server;
let browser;
let page;

before(async () => {
  server = await serveDist();
  browser = await openBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});
// Every test must leave the page free of script errors and content-policy refusals.
afterEach(async () => {
  if (!page) return;
  const violations = await page.evaluate(() => window.__standin.violations);
  const errors = page.errors;
  await page.close();
  page = null;
  assert.deepEqual(violations, [], 'content policy violations');
  assert.deepEqual(errors, [], 'page errors');
});

// Sends one message and gives the request id it was streamed under.
async function sendMessage(text) {
  await page.getByRole('combobox').first().waitFor();
  await page.getByLabel('Message').fill(text);
  await page.getByRole('button', { name: 'Send' }).click();
  await page.waitForFunction(() => window.__standin.calls('ollama_generate_stream').length > 0);
  const [call] = (await log(page)).filter((l) => l.cmd === 'ollama_generate_stream');
  return call.args;
}

const reply = () => page.locator('.msg.assistant').last();

test('a reply streams in sequence order and Stop ends it with the error text', async () => {
  page = await openPage(browser.context, server.url, HEALTHY);
  const args = await sendMessage('Tell me about ravens');
  const id = args.requestId;
  assert.match(id, /^[A-Za-z0-9_-]+$/);
  assert.equal(args.model, 'gemma2:latest', 'the default model when it is installed');
  assert.equal(args.prompt, 'Tell me about ravens');

  // The three events are subscribed before the stream is started.
  const entries = await log(page);
  const started = entries.findIndex((l) => l.cmd === 'ollama_generate_stream');
  for (const kind of ['chunk', 'done', 'error']) {
    const at = entries.findIndex((l) => l.listen === `ollama:stream:${id}:${kind}`);
    assert.ok(at >= 0 && at < started, `${kind} subscribed before the stream starts`);
  }
  assert.ok(entries.findIndex((l) => l.cmd === 'check_memory_warning') < started, 'memory checked before sending');

  const chunk = (sequence, content) => emit(page, `ollama:stream:${id}:chunk`, { request_id: id, sequence, content, done: false });
  await chunk(0, 'Ravens ');
  await chunk(2, 'clever.');
  await chunk(1, 'are ');
  await page.waitForFunction(() => document.querySelector('.msg.assistant .text')?.textContent === 'Ravens are clever.');

  await page.getByRole('button', { name: 'Stop' }).click();
  await page.waitForFunction(() => window.__standin.calls('ollama_cancel_stream').length === 1);
  assert.deepEqual((await log(page)).find((l) => l.cmd === 'ollama_cancel_stream').args, { requestId: id });

  await emit(page, `ollama:stream:${id}:error`, { request_id: id, message: 'Stream cancelled by user', fatal: true });
  await reply().getByText('Stream cancelled by user').waitFor();
  assert.equal(await reply().locator('.text').textContent(), 'Ravens are clever.', 'text kept after the stop');
  await page.getByRole('button', { name: 'Send' }).waitFor();
  assert.equal(await page.locator('.advice').count(), 0, 'no memory advice for a cancellation');

  // A late piece after the end changes nothing.
  await chunk(3, ' More.');
  assert.equal(await reply().locator('.text').textContent(), 'Ravens are clever.');
});

test('an out-of-memory error shows the advice, and a finished reply its totals', async () => {
  const advice = ['Close other applications to free up memory', 'Use a smaller model (e.g., switch from 13B to 7B parameters)'];
  page = await openPage(browser.context, server.url, {
    ...HEALTHY,
    check_memory_warning: {
      ok: { is_low: true, message: 'Low memory warning: Only 900 MB available out of 16384 MB total (94.5% used).', status: HEALTHY.get_memory_status.ok },
    },
  });
  let { requestId: id } = await sendMessage('First');
  await page.getByText('Low memory warning: Only 900 MB available').waitFor();
  await emit(page, `ollama:stream:${id}:chunk`, { request_id: id, sequence: 0, content: 'Hi', done: false });
  await emit(page, `ollama:stream:${id}:done`, { request_id: id, total_chunks: 1, total_duration_ms: 2500, eval_count: 7 });
  await reply().getByText('1 piece · 2.5 s · 7 tokens').waitFor();

  await setAnswer(page, 'detect_oom_error', { ok: { is_oom: true, suggestions: advice } });
  await page.evaluate(() => (window.__standin.log.length = 0));
  ({ requestId: id } = await sendMessage('Second'));
  await emit(page, `ollama:stream:${id}:error`, { request_id: id, message: 'HTTP request failed: HTTP 500: CUDA out of memory', fatal: true });
  await reply().getByText('HTTP request failed: HTTP 500: CUDA out of memory').waitFor();
  for (const s of advice) await reply().getByText(s).waitFor();
  const asked = (await log(page)).find((l) => l.cmd === 'detect_oom_error');
  assert.deepEqual(asked.args, { errorMessage: 'HTTP request failed: HTTP 500: CUDA out of memory' });
});

async function openSettings(answers) {
  page = await openPage(browser.context, server.url, { ...HEALTHY, ...answers });
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('heading', { name: 'Provider keys' }).waitFor();
}

test('a refused key shows the provider message and is not reported as saved', async () => {
  const message = 'Provider error (401): Incorrect API key provided: sk-abc***xyz.';
  await openSettings({ store_validated_api_key: { ok: { valid: false, provider: 'openai', message } } });
  await page.getByLabel('API key').fill('sk-abc-not-a-real-key-xyz');
  await page.getByRole('button', { name: 'Check and save' }).click();
  await page.getByText(`The OpenAI key was refused: ${message}`).waitFor();
  const call = (await log(page)).find((l) => l.cmd === 'store_validated_api_key');
  assert.deepEqual(call.args, { provider: 'openai', key: 'sk-abc-not-a-real-key-xyz' });
  assert.equal(await page.getByText('accepted').count(), 0);
});

test('registering a server sends every field and shows the back end error unchanged', async () => {
  const error = 'server already exists: files';
  await openSettings({ register_mcp_server: { err: error } });
  const field = (name) => page.getByLabel(name, { exact: true });
  await field('Id').fill('files');
  await field('Name').fill('Files');
  await field('Command').fill('npx');
  await field('Arguments (one per line)').fill('-y\n@scope/server-files\n/tmp');
  await field('Environment (NAME=value, one per line)').fill('LOG=debug\nTOKEN=a=b');
  await page.getByLabel('Enabled').uncheck();
  await page.getByRole('button', { name: 'Register server' }).click();
  await page.getByRole('alert').getByText(error, { exact: true }).waitFor();
  const call = (await log(page)).find((l) => l.cmd === 'register_mcp_server');
  assert.deepEqual(call.args.config, {
    id: 'files',
    name: 'Files',
    description: null,
    transport_type: 'stdio',
    command: 'npx',
    args: ['-y', '@scope/server-files', '/tmp'],
    env: { LOG: 'debug', TOKEN: 'a=b' },
    enabled: false,
    server_type: 'local',
  });
  assert.equal(await field('Id').inputValue(), 'files', 'the form keeps what was typed');
});

test('the mini window fills its box from mini:set-prompt and shows the reply', async () => {
  page = await openPage(browser.context, `${server.url}index.html?mini=1`, HEALTHY);
  await waitListening(page, 'mini:set-prompt');
  await emit(page, 'mini:set-prompt', 'Analyze file: ./notes.txt');
  const box = page.getByLabel('Message');
  await page.waitForFunction(() => document.querySelector('textarea')?.value === 'Analyze file: ./notes.txt');
  assert.equal(await page.getByRole('button', { name: 'Settings' }).count(), 0, 'the mini window shows only the prompt box');

  await page.getByText('Model: gemma2:latest').waitFor();
  await box.press('Enter');
  await page.waitForFunction(() => window.__standin.calls('ollama_generate_stream').length === 1);
  const { requestId: id, prompt } = (await log(page)).find((l) => l.cmd === 'ollama_generate_stream').args;
  assert.equal(prompt, 'Analyze file: ./notes.txt');
  await emit(page, `ollama:stream:${id}:chunk`, { request_id: id, sequence: 0, content: 'It is a shopping list.', done: false });
  await emit(page, `ollama:stream:${id}:done`, { request_id: id, total_chunks: 1, total_duration_ms: null, eval_count: null });
  await page.getByText('It is a shopping list.').waitFor();
});

test('a captured screenshot is drawn and a failed one shows its message', async () => {
  // A 2x1 PNG.
  const png = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADUlEQVR4nGP4zwAE/wEHAAH/4iOeWQAAAABJRU5ErkJggg==';
  page = await openPage(browser.context, server.url, HEALTHY);
  await page.getByRole('button', { name: 'Take screenshot' }).click();
  await page.getByText('Choose an area of the screen').waitFor();
  await emit(page, 'screenshot:captured', { data: `data:image/png;base64,${png}` });
  await page.waitForFunction(() => document.querySelector('canvas.picture')?.width === 2);
  await emit(page, 'screenshot:error', 'screencapture failed: No such file or directory (os error 2)');
  await page.getByText('screencapture failed: No such file or directory (os error 2)').waitFor();
});

test('a tool is called with its JSON arguments and every part of the result is shown', async () => {
  const png = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADUlEQVR4nGP4zwAE/wEHAAH/4iOeWQAAAABJRU5ErkJggg==';
  await openSettings({
    list_mcp_servers: { ok: [{ id: 'files', name: 'Files', transport_type: 'stdio', command: 'files-server', args: [], env: {}, enabled: true, server_type: 'local' }] },
    list_mcp_tools: { ok: [{ name: 'read_file', description: 'Reads one file', input_schema: { type: 'object' } }] },
    call_mcp_tool: { ok: { content: [{ type: 'text', text: 'twelve sightings' }, { type: 'image', data: png, mime_type: 'image/png' }], is_error: false } },
  });
  await page.getByRole('button', { name: 'Tools' }).click();
  await page.getByText('Reads one file').waitFor();
  const box = page.getByLabel('Arguments (JSON)');

  await box.fill('{"path": ');
  await page.getByRole('button', { name: 'Call tool' }).click();
  await page.getByText('The arguments are not valid JSON').waitFor();
  assert.equal((await log(page)).filter((l) => l.cmd === 'call_mcp_tool').length, 0, 'nothing sent for bad JSON');

  await box.fill('{"path": "/tmp/birds.txt", "lines": [1, 2]}');
  await page.getByRole('button', { name: 'Call tool' }).click();
  await page.getByText('twelve sightings').waitFor();
  await page.waitForFunction(() => document.querySelector('.result canvas.picture')?.width === 2);
  const call = (await log(page)).find((l) => l.cmd === 'call_mcp_tool');
  assert.deepEqual(call.args, { serverId: 'files', toolName: 'read_file', arguments: { path: '/tmp/birds.txt', lines: [1, 2] } });
});
