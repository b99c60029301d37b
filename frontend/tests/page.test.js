import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { HEALTHY, MODELS, NOT_RUNNING, calls, emit, focusWindow, log, openBrowser, openPage, release, serveDist, setAnswer, setShown, visibleShare, waitListening } from './harness.js';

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
  // The browser profile is shared: a model chosen in one test is not chosen in the next.
  await page.evaluate(() => localStorage.clear());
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

const chunk = (id, sequence, content) => emit(page, `ollama:stream:${id}:chunk`, { request_id: id, sequence, content, done: false });
const done = (id, total) => emit(page, `ollama:stream:${id}:done`, { request_id: id, total_chunks: total, total_duration_ms: null, eval_count: null });
const failStream = (id, message) => emit(page, `ollama:stream:${id}:error`, { request_id: id, message, fatal: true });
const forgetCalls = () => page.evaluate(() => (window.__standin.log.length = 0));
const statusLine = () => page.locator('.local-model .status');

test('Send starts the stream at once: the events were subscribed before the click, the memory check comes after', async () => {
  page = await openPage(browser.context, server.url, HEALTHY);
  await page.getByRole('combobox').first().waitFor();
  await page.getByLabel('Message').fill('Tell me about ravens');
  await page.waitForFunction(() => window.__standin.log.some((l) => l.listen?.endsWith(':error')));
  await forgetCalls();
  await page.getByRole('button', { name: 'Send' }).click();
  await page.waitForFunction(() => window.__standin.calls('check_memory_warning').length > 0);
  const entries = await log(page);
  const started = entries.findIndex((l) => l.cmd === 'ollama_generate_stream');
  assert.ok(started >= 0, 'the stream started');
  assert.deepEqual(entries.slice(0, started).filter((l) => l.listen || l.cmd === 'check_memory_warning'), [], 'nothing before the start');
  const id = entries[started].args.requestId;
  assert.ok(await page.evaluate((e) => window.__standin.listening(e), `ollama:stream:${id}:chunk`), 'its events are heard');
});

test('a reply streams in sequence order and Stop ends it, its words kept', async () => {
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
  assert.ok(entries.findIndex((l) => l.cmd === 'check_memory_warning') > started, 'memory checked once the message is on its way');

  const chunk = (sequence, content) => emit(page, `ollama:stream:${id}:chunk`, { request_id: id, sequence, content, done: false });
  await chunk(0, 'Ravens ');
  await chunk(2, 'clever.');
  await chunk(1, 'are ');
  await page.waitForFunction(() => document.querySelector('.msg.assistant .text')?.textContent === 'Ravens are clever.');

  await page.getByRole('button', { name: 'Stop' }).click();
  await page.waitForFunction(() => window.__standin.calls('ollama_cancel_stream').length === 1);
  assert.deepEqual((await log(page)).find((l) => l.cmd === 'ollama_cancel_stream').args, { requestId: id });

  await emit(page, `ollama:stream:${id}:error`, { request_id: id, message: 'Stream cancelled by user', fatal: true });
  await reply().getByText('Stopped.', { exact: true }).waitFor();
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
  await field('Command').fill('/usr/bin/npx');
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
    command: '/usr/bin/npx',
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
  await page.getByRole('alert').getByText('screencapture failed: No such file or directory (os error 2)').waitFor();

  // Called off by the person: a quiet note, no error.
  await emit(page, 'screenshot:error', 'screenshot cancelled');
  await page.getByRole('status').getByText('Screenshot cancelled.').waitFor();
  assert.equal(await page.locator('.desktop .error-text').count(), 0, 'no error for a cancelled capture');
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

test('the conversation goes out with each prompt, and New chat starts afresh', async () => {
  page = await openPage(browser.context, server.url, HEALTHY);
  let { requestId: id, prompt } = await sendMessage('Tell me about ravens');
  assert.equal(prompt, 'Tell me about ravens', 'a first message goes out as it is');
  await chunk(id, 0, 'Ravens are clever.');
  await done(id, 1);
  await reply().getByText('1 piece').waitFor();

  // A reply that failed before any text is no part of the conversation.
  await forgetCalls();
  ({ requestId: id } = await sendMessage('And crows?'));
  await failStream(id, 'Request timeout');
  await reply().getByText('Request timeout').waitFor();

  await forgetCalls();
  ({ requestId: id, prompt } = await sendMessage('What did I just ask you?'));
  assert.equal(prompt, 'User: Tell me about ravens\n\nAssistant: Ravens are clever.\n\nUser: What did I just ask you?\n\nAssistant:');
  await chunk(id, 0, 'About ravens.');
  await page.getByRole('button', { name: 'New chat' }).isDisabled().then((d) => assert.ok(d, 'no new chat while a reply streams'));
  await done(id, 1);

  await page.getByRole('button', { name: 'New chat' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.msg').length === 0);
  await forgetCalls();
  ({ prompt } = await sendMessage('Hello'));
  assert.equal(prompt, 'Hello', 'nothing of the earlier conversation after New chat');
});

test('the server status is read again after a failed stream, on focus and every few seconds while the window is visible', async () => {
  page = await openPage(browser.context, server.url, HEALTHY, { clock: true });
  const { requestId: id } = await sendMessage('Tell me about ravens');
  await statusLine().getByText('running (version 0.5.7)').waitFor();

  // The server stopped: the failed stream says so, and so does the status line.
  await setAnswer(page, 'ollama_detect', NOT_RUNNING);
  await failStream(id, 'Ollama service not running');
  await statusLine().getByText('The local model server is not running.').waitFor();
  assert.ok(await page.getByRole('button', { name: 'Send' }).isDisabled(), 'nothing can be sent to a stopped server');

  // Started outside the program: seen within a few seconds, with no click.
  await setAnswer(page, 'ollama_detect', HEALTHY.ollama_detect);
  await page.clock.runFor(3000);
  await statusLine().getByText('running (version 0.5.7)').waitFor();

  // Stopped while idle: seen within a few seconds too.
  await setAnswer(page, 'ollama_detect', NOT_RUNNING);
  await page.clock.runFor(3000);
  await statusLine().getByText('The local model server is not running.').waitFor();

  // A hidden window asks nothing; shown again, it looks at once.
  await setShown(page, false);
  await forgetCalls();
  await page.clock.runFor(10000);
  assert.equal((await calls(page, 'ollama_detect')).length, 0, 'no polling while hidden');
  await setAnswer(page, 'ollama_detect', HEALTHY.ollama_detect);
  await setShown(page, true);
  await statusLine().getByText('running (version 0.5.7)').waitFor();

  // And when the window gains the focus.
  await setAnswer(page, 'ollama_detect', NOT_RUNNING);
  await focusWindow(page);
  await statusLine().getByText('The local model server is not running.').waitFor();

  // Start: "Starting…" at once, before the back end answers.
  await setAnswer(page, 'ollama_start_service', { held: true });
  await page.getByRole('button', { name: 'Start local model server' }).click();
  await statusLine().getByText('Starting…').waitFor();
  await setAnswer(page, 'ollama_detect', HEALTHY.ollama_detect);
  await release(page, 'ollama_start_service', { ok: null });
  await statusLine().getByText('running (version 0.5.7)').waitFor();
});

test('a command that finds no server puts the status to not running at once, never green beside that error', async () => {
  page = await openPage(browser.context, server.url, HEALTHY, { clock: true });
  const model = page.locator('.local-model');
  for (const error of ['Ollama service not running', 'Failed to connect to Ollama: Connection refused (os error 111)']) {
    await statusLine().getByText('running (version 0.5.7)').waitFor();
    await setAnswer(page, 'ollama_list_models', { err: error });
    await setAnswer(page, 'ollama_detect', { held: true });
    await forgetCalls();
    await model.getByRole('button', { name: 'Refresh models' }).click();
    // Before the status check answers.
    await statusLine().getByText('The local model server is not running.').waitFor();
    assert.equal(await model.locator('.dot.on').count(), 0, `${error}: no green beside it`);
    assert.equal((await calls(page, 'ollama_detect')).length, 1, `${error}: the status is read again`);
    await model.getByRole('button', { name: 'Start local model server' }).waitFor();

    await release(page, 'ollama_detect', NOT_RUNNING);
    await setAnswer(page, 'ollama_detect', HEALTHY.ollama_detect);
    await page.clock.runFor(3000);
  }
});

test('a send to a stopped server shows the status and the start button beside the waiting reply', async () => {
  page = await openPage(browser.context, server.url, HEALTHY, { clock: true });
  await statusLine().getByText('running (version 0.5.7)').waitFor();
  // Stopped while idle, before the window looked again.
  await setAnswer(page, 'ollama_detect', NOT_RUNNING);
  const { requestId: id } = await sendMessage('Tell me about ravens');
  await reply().getByText('Writing…').waitFor();
  await reply().getByText('The local model server is not running.').waitFor();
  assert.equal((await calls(page, 'ollama_generate_stream')).length, 1, 'the back end retries, not the page');

  await setAnswer(page, 'ollama_start_service', { held: true });
  await reply().getByRole('button', { name: 'Start local model server' }).click();
  await reply().getByText('Starting…').waitFor();
  await setAnswer(page, 'ollama_detect', HEALTHY.ollama_detect);
  await release(page, 'ollama_start_service', { ok: null });
  await statusLine().getByText('running (version 0.5.7)').waitFor();
  assert.equal(await reply().getByText('The local model server is not running.').count(), 0, 'gone once the server runs');

  // The back end's next attempt reaches it.
  await chunk(id, 0, 'Ravens are clever.');
  await done(id, 1);
  await reply().getByText('1 piece').waitFor();
});

test('the mini window shows the state of the main window when shown and never sends without a model', async () => {
  page = await openPage(browser.context, `${server.url}index.html?mini=1`, { ...HEALTHY, ollama_detect: NOT_RUNNING });
  await page.getByText('The local model server is not running.').waitFor();
  await page.getByLabel('Message').fill('Tell me about ravens');
  assert.ok(await page.getByRole('button', { name: 'Send' }).isDisabled());
  await page.getByLabel('Message').press('Enter');
  await page.getByLabel('Message').press('Enter');

  // The main window started the server and the person chose a model there.
  await setAnswer(page, 'ollama_detect', HEALTHY.ollama_detect);
  await page.evaluate((name) => localStorage.setItem('corvala.selectedModel.v1', name), MODELS[0].name);
  await focusWindow(page);
  await page.getByText(`Model: ${MODELS[0].name}`).waitFor();
  assert.equal((await calls(page, 'ollama_generate_stream')).length, 0, 'Enter sent nothing while no model was there');
  await page.getByLabel('Message').press('Enter');
  await page.waitForFunction(() => window.__standin.calls('ollama_generate_stream').length === 1);
  const [{ args }] = await calls(page, 'ollama_generate_stream');
  assert.equal(args.model, MODELS[0].name);
  assert.equal(args.prompt, 'Tell me about ravens');
});

test('the mini prompt box has the focus whenever the window comes up', async () => {
  page = await openPage(browser.context, `${server.url}index.html?mini=1`, HEALTHY);
  const boxFocused = () => page.evaluate(() => document.activeElement === document.querySelector('textarea'));
  await page.getByText('Model: gemma2:latest').waitFor();
  assert.ok(await boxFocused(), 'focused when the page comes up');
  await page.evaluate(() => document.activeElement.blur());
  assert.ok(!(await boxFocused()));
  await focusWindow(page);
  assert.ok(await boxFocused(), 'focused again when the window is shown');
  await page.keyboard.type('Typed at once');
  assert.equal(await page.getByLabel('Message').inputValue(), 'Typed at once');

  // Hidden and shown again: the old prompt is selected, so typing replaces it.
  await setShown(page, false);
  await page.evaluate(() => document.activeElement.blur());
  await setShown(page, true);
  assert.ok(await boxFocused());
  await page.keyboard.type('New question');
  assert.equal(await page.getByLabel('Message').inputValue(), 'New question');
});

test('during a long reply only the conversation scrolls, following the reply unless scrolled up; Escape stops it', async () => {
  page = await openPage(browser.context, server.url, HEALTHY);
  const { requestId: id } = await sendMessage('Tell me everything about ravens');
  let sequence = 0;
  const lines = async (n) => {
    for (let i = 0; i < n; i += 1) await chunk(id, sequence++, `Line ${sequence} about ravens.\n`);
    await page.waitForFunction((s) => document.querySelector('.msg.assistant .text').textContent.includes(`Line ${s} `), sequence);
  };
  const view = () =>
    page.evaluate(() => {
      const c = document.querySelector('.conversation');
      const box = (sel) => document.querySelector(sel).getBoundingClientRect();
      return {
        pageScroll: document.scrollingElement.scrollTop,
        fromEnd: c.scrollHeight - c.scrollTop - c.clientHeight,
        scrollTop: c.scrollTop,
        overflow: c.scrollHeight - c.clientHeight,
        header: box('header.top').top,
        stop: box('button.stop').bottom,
        box: box('textarea').bottom,
        height: window.innerHeight,
      };
    });
  await lines(120);
  let v = await view();
  assert.equal(v.pageScroll, 0, 'the page itself does not scroll');
  assert.equal(v.header, 0, 'the header stays at the top');
  assert.ok(v.stop <= v.height && v.box <= v.height, `Stop and the prompt box stay in view: ${JSON.stringify(v)}`);
  assert.ok(v.overflow > 500, 'the reply is longer than its part of the window');
  assert.ok(v.fromEnd <= 2, `the view follows the reply: ${JSON.stringify(v)}`);

  // Scrolled up to read: more text does not pull the view down.
  await page.locator('.conversation').evaluate((c) => c.scrollTo(0, 100));
  await page.waitForFunction(() => document.querySelector('.conversation').scrollTop === 100);
  await lines(20);
  v = await view();
  assert.equal(v.scrollTop, 100, 'left where the person scrolled to');

  // Back at the end it follows again.
  await page.locator('.conversation').evaluate((c) => c.scrollTo(0, c.scrollHeight));
  await lines(20);
  assert.ok((await view()).fromEnd <= 2);

  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.__standin.calls('ollama_cancel_stream').length === 1);
  assert.deepEqual((await calls(page, 'ollama_cancel_stream'))[0].args, { requestId: id });
});

test('a stream error shows the server its own text, the full text behind details, and memory advice', async () => {
  const advice = ['Close other applications to free up memory', 'Restart Ollama to release cached memory'];
  const cases = [
    {
      message: 'HTTP request failed: HTTP 500 Internal Server Error: {"error":"model requires more system memory (5.5 GiB) than is available (3.1 GiB)"}',
      shown: 'model requires more system memory (5.5 GiB) than is available (3.1 GiB)',
      details: true,
    },
    { message: 'Streaming error: HTTP request failed: HTTP 500 Internal Server Error: {"error":"CUDA error: out of memory"}', shown: 'CUDA error: out of memory', details: true },
    { message: 'HTTP request failed: HTTP 404 Not Found: {"status":"missing"}', shown: 'HTTP request failed: HTTP 404 Not Found: {"status":"missing"}', details: false },
    { message: 'Ollama service not running', shown: 'Ollama service not running', details: false },
  ];
  page = await openPage(browser.context, server.url, { ...HEALTHY, detect_oom_error: { ok: { is_oom: true, suggestions: advice } } });
  for (const c of cases) {
    await forgetCalls();
    const { requestId: id } = await sendMessage('Tell me about ravens');
    await failStream(id, c.message);
    await reply().locator('.error-text').getByText(c.shown, { exact: true }).waitFor();
    for (const s of advice) await reply().getByText(s).waitFor();
    assert.deepEqual((await calls(page, 'detect_oom_error'))[0].args, { errorMessage: c.shown }, 'advice asked for with the server its own text');
    assert.equal(await reply().locator('details').count(), c.details ? 1 : 0, c.message);
    if (c.details) {
      await reply().getByText('details', { exact: true }).click();
      await reply().locator('details pre').getByText(c.message, { exact: true }).waitFor();
    }
  }
});

test('switching the provider clears the key; a key that could not be checked is said to be unsaved', async () => {
  await openSettings({});
  const key = page.getByLabel('API key');
  await key.fill('sk-typed-for-openai-0123456789');
  await page.getByRole('combobox', { name: /^Provider/ }).selectOption('anthropic');
  assert.equal(await key.inputValue(), '', 'the key typed for OpenAI is gone');

  const cases = [
    {
      answer: { err: 'Network error while validating key: connection error: Connection refused' },
      says: 'The key could not be checked, so it was not saved: Network error while validating key: connection error: Connection refused',
    },
    {
      answer: { ok: { valid: false, provider: 'anthropic', message: 'API key is too short to be valid' } },
      says: 'The key was not checked with Anthropic: API key is too short to be valid',
    },
    {
      answer: { ok: { valid: false, provider: 'anthropic', message: 'Authentication failed: the API key was rejected by the provider.' } },
      says: 'The Anthropic key was refused: Authentication failed: the API key was rejected by the provider.',
    },
  ];
  for (const c of cases) {
    await setAnswer(page, 'store_validated_api_key', c.answer);
    await key.fill('sk-ant-short');
    await page.getByRole('button', { name: 'Check and save' }).click();
    const verdict = page.locator('.verdict');
    await verdict.getByText(c.says).waitFor();
    assert.match(await verdict.textContent(), /not saved/);
    if (!c.says.includes('refused')) assert.doesNotMatch(await verdict.textContent(), /refused/, 'no refusal the provider never made');
  }
});

test('the server form offers the accepted values, removal asks first, and notices stand beside their server', async () => {
  const servers = ['files', 'clock'].map((id) => ({ id, name: id.toUpperCase(), transport_type: 'stdio', command: `${id}-server`, args: [], env: {}, enabled: true, server_type: 'local' }));
  await openSettings({ list_mcp_servers: { ok: servers }, remove_mcp_server: { err: 'I/O error: Permission denied (os error 13)' } });
  for (const [label, values] of [['Transport', ['stdio']], ['Server type', ['local']]]) {
    const choice = page.getByRole('combobox', { name: new RegExp(`^${label}`) });
    assert.equal(await choice.evaluate((e) => e.tagName), 'SELECT', label);
    assert.deepEqual(await choice.locator('option').evaluateAll((os) => os.map((o) => o.value)), values);
  }

  const clock = page.locator('.servers li').filter({ hasText: 'clock-server' });
  await clock.getByRole('button', { name: 'Remove' }).click();
  await clock.getByText('Remove the server CLOCK?').waitFor();
  await clock.getByRole('button', { name: 'Keep it' }).click();
  assert.equal((await calls(page, 'remove_mcp_server')).length, 0, 'nothing removed without the confirmation');

  await clock.getByRole('button', { name: 'Remove' }).click();
  await clock.getByRole('button', { name: 'Remove' }).click();
  await clock.getByRole('alert').getByText('I/O error: Permission denied (os error 13)').waitFor();
  assert.deepEqual((await calls(page, 'remove_mcp_server'))[0].args, { serverId: 'clock' });
  assert.equal(await page.locator('.servers li').filter({ hasText: 'files-server' }).getByRole('alert').count(), 0);
});

test('choosing another tool starts with its own arguments and no result', async () => {
  const tools = [
    { name: 'read_file', description: 'Reads one file', input_schema: { type: 'object', properties: { path: { type: 'string', default: '/tmp/birds.txt' }, lines: { type: 'integer' } } } },
    { name: 'list_dir', description: 'Lists a folder', input_schema: { type: 'object', properties: { path: { type: 'string' } } } },
  ];
  await openSettings({
    list_mcp_servers: { ok: [{ id: 'files', name: 'Files', transport_type: 'stdio', command: 'files-server', args: [], env: {}, enabled: true, server_type: 'local' }] },
    list_mcp_tools: { ok: tools },
    call_mcp_tool: { ok: { content: [{ type: 'text', text: 'twelve sightings' }], is_error: false } },
  });
  await page.getByRole('button', { name: 'Tools' }).click();
  const box = page.getByLabel('Arguments (JSON)');
  const choice = page.getByRole('combobox', { name: /^Tool/ });
  const argsOf = async () => JSON.parse(await box.inputValue());
  assert.deepEqual(await argsOf(), { path: '/tmp/birds.txt' }, 'the schema its defaults');

  await box.fill('{"path": "/home/ann/notes.txt", "lines": 3}');
  await page.getByRole('button', { name: 'Call tool' }).click();
  await page.getByText('twelve sightings').waitFor();

  await choice.selectOption('list_dir');
  await page.getByText('Lists a folder').waitFor();
  assert.deepEqual(await argsOf(), {}, 'no defaults, no arguments');
  assert.equal(await page.getByText('twelve sightings').count(), 0, 'no result of the other tool');

  // A call still under way when another tool is chosen shows nowhere.
  await setAnswer(page, 'call_mcp_tool', { held: true });
  await page.getByRole('button', { name: 'Call tool' }).click();
  await page.getByText('Working…').waitFor();
  await choice.selectOption('read_file');
  assert.deepEqual(await argsOf(), { path: '/tmp/birds.txt' }, 'back to the defaults, not what was typed before');
  await release(page, 'call_mcp_tool', { ok: { content: [{ type: 'text', text: 'three folders' }], is_error: false } });
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => ok())));
  assert.equal(await page.getByText('three folders').count(), 0);
  assert.deepEqual((await calls(page, 'call_mcp_tool')).map((c) => c.args.toolName), ['read_file', 'list_dir']);
});

test('a notice is brought into view beside what caused it', async () => {
  // Enough servers that the form ends below the fold.
  const servers = ['files', 'clock', 'search', 'notes', 'mail'].map((id) => ({ id, name: id, description: 'A tool server with a description long enough to take two lines of the card', transport_type: 'stdio', command: `${id}-server`, args: ['--verbose'], env: {}, enabled: true, server_type: 'local' }));
  await openSettings({ list_mcp_servers: { ok: servers }, register_mcp_server: { err: 'server already exists: files' } });
  const form = page.locator('form.server-form');
  await form.getByLabel('Id', { exact: true }).fill('files');
  await form.getByLabel('Command', { exact: true }).fill('/usr/bin/files-server');
  await form.getByLabel('Id', { exact: true }).press('Enter');
  const alert = form.getByRole('alert').getByText('server already exists: files');
  await alert.waitFor();
  assert.ok((await visibleShare(alert)) > 0.95, 'the error is in view');
});

test('opening the details of an error brings them into view', async () => {
  page = await openPage(browser.context, server.url, HEALTHY);
  let { requestId: id } = await sendMessage('Tell me everything about ravens');
  await chunk(id, 0, Array.from({ length: 60 }, (_, i) => `Line ${i} about ravens.`).join('\n'));
  await done(id, 1);
  await forgetCalls();
  ({ requestId: id } = await sendMessage('And crows?'));
  const body = JSON.stringify({ error: 'model failed to load', trace: Array.from({ length: 12 }, (_, i) => `frame ${i}`) }, null, 2);
  await failStream(id, `HTTP request failed: HTTP 500 Internal Server Error: ${body}`);
  await reply().getByText('model failed to load', { exact: true }).waitFor();
  await reply().getByText('details', { exact: true }).click();
  assert.ok((await visibleShare(reply().locator('details'))) > 0.95, 'the opened details are in view');
});

test('sign-out empties the token box, the settings carry no greeting, and the prompt box takes typing', async () => {
  page = await openPage(browser.context, server.url, { ...HEALTHY, greet: { ok: 'Hello, there! Welcome to Corvala Desktop!' } });
  await page.getByRole('combobox').first().waitFor();
  // At launch, typing goes into the prompt box.
  await page.keyboard.type('Typed at launch');
  assert.equal(await page.getByLabel('Message').inputValue(), 'Typed at launch');

  // A copied text used as the prompt goes out with Enter.
  await waitListening(page, 'clipboard:new-text');
  await emit(page, 'clipboard:new-text', 'What do ravens eat?');
  await page.getByRole('button', { name: 'Use as prompt' }).click();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__standin.calls('ollama_generate_stream').length === 1);
  assert.equal((await calls(page, 'ollama_generate_stream'))[0].args.prompt, 'What do ravens eat?');

  await page.getByRole('button', { name: 'Settings' }).click();
  const token = page.getByLabel('Session token');
  await token.fill('session-token-0123456789');
  await page.getByRole('button', { name: 'Sign out (clear token)' }).click();
  await page.getByText('Token cleared.').waitFor();
  assert.equal(await token.inputValue(), '', 'the token is gone from its box');
  await page.getByRole('heading', { name: 'Updates' }).waitFor();
  assert.equal(await page.getByText('Welcome to Corvala').count(), 0);
  assert.equal((await calls(page, 'greet')).length, 0);
});

// The colour the page gives errors, as the browser computes it.
const errorColour = () =>
  page.evaluate(() => {
    const probe = document.createElement('span');
    probe.className = 'error-text';
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  });
// Whether anything in the element is drawn in the error colour or announced as an alert.
const looksLikeError = (locator, colour) =>
  locator.evaluate((el, c) => [el, ...el.querySelectorAll('*')].some((e) => getComputedStyle(e).color === c || e.getAttribute('role') === 'alert'), colour);
const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent ?? null);

// Moving the focus to a button and back makes the engine draw the rings
// again, between the press and the click: a press on Send or Stop leaves it.
test('a mouse press on Send or Stop leaves the focus in the prompt box', async () => {
  page = await openPage(browser.context, server.url, HEALTHY);
  await page.getByRole('combobox').first().waitFor();
  await page.getByLabel('Message').fill('Tell me about ravens');
  await page.getByLabel('Message').evaluate((box) => {
    window.__blurs = 0;
    box.addEventListener('blur', () => (window.__blurs += 1));
  });
  for (const name of ['Send', 'Stop']) {
    const at = await page.getByRole('button', { name }).boundingBox();
    await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
    await page.mouse.down();
    assert.equal(await focused(), 'Message', `pressed on ${name}`);
    await page.mouse.up();
    if (name === 'Send') await page.getByRole('button', { name: 'Stop' }).waitFor();
  }
  await page.waitForFunction(() => window.__standin.calls('ollama_cancel_stream').length === 1);
  const [{ args }] = await calls(page, 'ollama_generate_stream');
  await failStream(args.requestId, 'Stream cancelled by user');
  await reply().getByText('Stopped').waitFor();
  assert.equal(await page.evaluate(() => window.__blurs), 0, 'the box never lost the focus');
  assert.equal(await focused(), 'Message');
});

test('the second click of a double click on Send is no Stop; a later click or Escape stops', async () => {
  page = await openPage(browser.context, server.url, HEALTHY);
  for (const stopWith of ['click', 'Escape']) {
    await forgetCalls();
    await page.getByRole('combobox').first().waitFor();
    await page.getByLabel('Message').fill('Tell me about ravens');
    const send = await page.getByRole('button', { name: 'Send' }).boundingBox();
    await page.mouse.move(send.x + send.width / 2, send.y + send.height / 2);
    await page.mouse.down({ clickCount: 1 });
    await page.mouse.up({ clickCount: 1 });
    // Stop takes the place of Send before the second click, as it does for a person.
    await page.getByRole('button', { name: 'Stop' }).waitFor();
    await page.mouse.down({ clickCount: 2 });
    await page.mouse.up({ clickCount: 2 });
    const [{ args }] = await calls(page, 'ollama_generate_stream');
    await chunk(args.requestId, 0, 'Ravens ');
    await reply().getByText('Ravens').waitFor();
    assert.equal((await calls(page, 'ollama_cancel_stream')).length, 0, 'the double click stopped nothing');
    assert.equal((await calls(page, 'ollama_generate_stream')).length, 1, 'and sent once');

    if (stopWith === 'click') await page.getByRole('button', { name: 'Stop' }).click();
    else await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__standin.calls('ollama_cancel_stream').length === 1);
    await failStream(args.requestId, 'Stream cancelled by user');
    await page.getByRole('button', { name: 'Send' }).waitFor({ state: 'attached' });
  }
});

test('a reply the person stopped is marked as stopped, not as an error; every other failure stays an error', async () => {
  const cases = [
    { words: '', message: 'HTTP request failed: Stream cancelled before connection', says: 'Stopped before the first word.' },
    { words: '', message: 'HTTP request failed: Stream cancelled during retry backoff', says: 'Stopped before the first word.' },
    { words: 'Ravens are', message: 'Stream cancelled by user', says: 'Stopped.' },
    // Stop was pressed, but the stream ended for another reason first.
    { words: 'Ravens are', message: 'Request timeout', error: 'Request timeout' },
    // Not stopped by the person: a failure, whatever its words.
    { words: '', message: 'HTTP request failed: Stream cancelled before connection', error: 'HTTP request failed: Stream cancelled before connection', noStop: true },
  ];
  page = await openPage(browser.context, server.url, HEALTHY);
  const bad = await errorColour();
  for (const c of cases) {
    await forgetCalls();
    const { requestId: id } = await sendMessage('Tell me about ravens');
    if (c.words) await chunk(id, 0, c.words);
    if (!c.noStop) {
      await page.getByRole('button', { name: 'Stop' }).click();
      await page.waitForFunction(() => window.__standin.calls('ollama_cancel_stream').length === 1);
    }
    await failStream(id, c.message);
    const what = JSON.stringify(c);
    if (c.error) {
      await reply().getByRole('alert').getByText(c.error, { exact: true }).waitFor();
      assert.ok(await looksLikeError(reply(), bad), `${what}: shown as an error`);
      continue;
    }
    await reply().getByText(c.says, { exact: true }).waitFor();
    assert.equal(await reply().locator('.text').textContent(), c.words, `${what}: the words so far are kept`);
    assert.ok(!(await looksLikeError(reply(), bad)), `${what}: nothing in the error colour`);
    assert.equal(await reply().getByText(c.message).isVisible(), false, `${what}: the back end's text waits behind details`);
    await reply().getByText('details', { exact: true }).click();
    await reply().locator('details pre').getByText(c.message, { exact: true }).waitFor();
    assert.equal((await calls(page, 'detect_oom_error')).length, 0, `${what}: no memory advice asked for`);
  }
});

test('a reply that waits says for what and how long, with Stop in view', async () => {
  page = await openPage(browser.context, server.url, HEALTHY, { clock: true });
  const { requestId: id } = await sendMessage('Tell me about ravens');
  const stop = page.getByRole('button', { name: 'Stop' });
  await reply().getByText('Writing…').waitFor();
  await page.clock.runFor(2000);
  assert.equal(await reply().getByText('Waiting').count(), 0, 'no wait mentioned after two seconds');

  // The model loads: nothing for twelve seconds.
  await page.clock.runFor(10000);
  await reply().getByText('Waiting for the model… 12 s', { exact: true }).waitFor();
  assert.ok((await visibleShare(reply().getByText('Waiting for the model…'))) > 0.95, 'the wait is in view');
  assert.ok((await visibleShare(stop)) > 0.95, 'Stop is in view');
  await page.clock.runFor(1000);
  await reply().getByText('Waiting for the model… 13 s', { exact: true }).waitFor();

  // A piece ends the wait at once; a stall later starts a new count.
  await chunk(id, 0, 'Ravens ');
  await reply().getByText('Writing…').waitFor();
  await page.clock.runFor(2000);
  assert.equal(await reply().getByText('Waiting').count(), 0, 'pieces coming: no wait');
  await page.clock.runFor(3000);
  await reply().getByText('Waiting for the model to go on… 5 s', { exact: true }).waitFor();
  assert.ok((await visibleShare(stop)) > 0.95, 'Stop is in view');

  await chunk(id, 1, 'are clever.');
  await done(id, 2);
  await reply().getByText('2 pieces').waitFor();
  await page.clock.runFor(10000);
  assert.equal(await reply().getByText('Waiting').count(), 0, 'a finished reply waits for nothing');
});

test('the server form refuses a command without its full path beside the field, before registering', async () => {
  await openSettings({});
  const form = page.locator('form.server-form');
  const field = (name) => form.getByLabel(name, { exact: true });
  await field('Id').fill('files');
  await field('Name').fill('Files');
  for (const command of ['npx', 'python3 -m server', ' /usr/bin/npx', '']) {
    await field('Command').fill(command);
    await form.getByRole('button', { name: 'Register server' }).click();
    const problem = form.getByRole('alert').getByText('The full path of the command is needed');
    await problem.waitFor();
    assert.equal(await field('Command').getAttribute('aria-invalid'), 'true', `${command}: the field is marked`);
    // Beside the field: right below it, before the next one.
    const [box, said, next] = await Promise.all([field('Command'), problem, field('Arguments (one per line)')].map((l) => l.boundingBox()));
    assert.ok(said.y >= box.y + box.height - 1 && said.y + said.height <= next.y, `${command}: said beside the field`);
    if (command.trim()) await form.getByText(`command -v ${command.trim().split(' ')[0]}`).waitFor();
    assert.equal((await calls(page, 'register_mcp_server')).length, 0, `${command}: nothing registered`);
  }
  // Typing a new command takes the objection away; a full path is registered.
  await field('Command').fill('/usr/bin/npx');
  assert.equal(await form.getByText('The full path of the command is needed').count(), 0);
  await form.getByRole('button', { name: 'Register server' }).click();
  await form.getByText('Server registered.').waitFor();
  assert.equal((await calls(page, 'register_mcp_server'))[0].args.config.command, '/usr/bin/npx');
});

test('what was typed in the settings stays while the chat shows; a verdict goes once its form changes', async () => {
  await openSettings({ context_menu_action: { ok: null } });
  const form = page.locator('form.server-form');
  const field = (name) => form.getByLabel(name, { exact: true });
  await field('Id').fill('files');
  await field('Command').fill('/usr/bin/npx');
  await form.getByLabel('Arguments (one per line)').fill('-y\n@scope/server-files');
  await page.getByLabel('File path').fill('/home/ann/notes.txt');
  await page.getByLabel('Skill id').fill('summarise');

  await page.getByRole('button', { name: 'Chat', exact: true }).click();
  await page.getByLabel('Message').fill('Tell me about ravens');
  await page.getByRole('button', { name: 'Settings' }).click();
  assert.equal(await field('Id').inputValue(), 'files');
  assert.equal(await field('Command').inputValue(), '/usr/bin/npx');
  assert.equal(await form.getByLabel('Arguments (one per line)').inputValue(), '-y\n@scope/server-files');
  assert.equal(await page.getByLabel('File path').inputValue(), '/home/ann/notes.txt');
  assert.equal(await page.getByLabel('Skill id').inputValue(), 'summarise');
  await page.getByRole('button', { name: 'Chat', exact: true }).click();
  assert.equal(await page.getByLabel('Message').inputValue(), 'Tell me about ravens', 'and the prompt stays too');
  await page.getByRole('button', { name: 'Settings' }).click();

  // Registered: the form starts afresh, and the verdict goes with the first edit of the new one.
  await form.getByRole('button', { name: 'Register server' }).click();
  await form.getByText('Server registered.').waitFor();
  assert.equal(await field('Id').inputValue(), '');
  await field('Id').fill('c');
  assert.equal(await form.getByText('Server registered.').count(), 0, 'no verdict beside a form it does not answer');

  await page.getByRole('button', { name: 'Open in mini window' }).click();
  await page.getByText('The file was handed to the mini window.').waitFor();
  await page.getByLabel('File path').fill('/home/ann/birds.txt');
  assert.equal(await page.getByText('The file was handed to the mini window.').count(), 0);
});

test('every screenshot notice can be dismissed, and each outcome replaces the one before', async () => {
  const png = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADUlEQVR4nGP4zwAE/wEHAAH/4iOeWQAAAABJRU5ErkJggg==';
  page = await openPage(browser.context, server.url, HEALTHY);
  const shot = page.getByRole('region', { name: 'Screenshot' });
  const picture = shot.locator('canvas.picture');
  const captured = async () => {
    await emit(page, 'screenshot:captured', { data: `data:image/png;base64,${png}` });
    await page.waitForFunction(() => document.querySelector('canvas.picture')?.width === 2);
  };
  await waitListening(page, 'screenshot:captured');

  await captured();
  await shot.getByRole('button', { name: 'Dismiss' }).click();
  assert.equal(await picture.count(), 0, 'the picture dismissed');

  // A later cancel takes the picture's place.
  await captured();
  await shot.getByRole('button', { name: 'Take screenshot' }).click();
  await shot.getByText('Choose an area of the screen').waitFor();
  await emit(page, 'screenshot:error', 'screenshot cancelled');
  await shot.getByText('Screenshot cancelled.').waitFor();
  assert.equal(await picture.count(), 0, 'no old picture beside the cancel');
  assert.equal(await shot.getByText('Choose an area of the screen').count(), 0);
  await shot.getByRole('button', { name: 'Dismiss' }).click();
  assert.equal(await shot.getByText('Screenshot cancelled.').count(), 0);

  // And a failure: alone, and dismissable.
  await captured();
  await emit(page, 'screenshot:error', 'screencapture failed: No such file or directory (os error 2)');
  await shot.getByRole('alert').getByText('screencapture failed').waitFor();
  assert.equal(await picture.count(), 0, 'no old picture beside the failure');
  await shot.getByRole('button', { name: 'Dismiss' }).click();
  assert.equal(await shot.getByRole('alert').count(), 0);
  // A picture after the failure stands alone too.
  await emit(page, 'screenshot:error', 'screencapture failed: No such file or directory (os error 2)');
  await captured();
  assert.equal(await shot.getByRole('alert').count(), 0);
  assert.equal(await shot.getByRole('button', { name: 'Dismiss' }).count(), 1, 'one outcome, one Dismiss');
});

test('keyboard: the focus stays in the page and always shows; PageUp and PageDown in the prompt box scroll the conversation; Send, Stop and New chat give the focus back to the box', async () => {
  page = await openPage(browser.context, server.url, HEALTHY);
  let { requestId: id } = await sendMessage('Tell me everything about ravens');
  assert.equal(await focused(), 'Message', 'after Send');
  await chunk(id, 0, Array.from({ length: 120 }, (_, i) => `Line ${i} about ravens.`).join('\n'));
  await reply().getByText('Line 119 about ravens.').waitFor();
  await page.getByRole('button', { name: 'Stop' }).click();
  assert.equal(await focused(), 'Message', 'after Stop');
  await failStream(id, 'Stream cancelled by user');
  await reply().getByText('Stopped.').waitFor();

  // PageUp and PageDown in the box move the conversation by about its height.
  const conversation = page.locator('.conversation');
  const top = () => conversation.evaluate((c) => c.scrollTop);
  const at = await top();
  const height = await conversation.evaluate((c) => c.clientHeight);
  assert.ok(at > height, 'the conversation is scrolled to its end');
  await page.getByLabel('Message').press('PageUp');
  await page.waitForFunction((t) => document.querySelector('.conversation').scrollTop < t, at);
  assert.ok(at - (await top()) > height / 2, 'PageUp went up by most of a page');
  await page.getByLabel('Message').press('PageDown');
  await page.waitForFunction((t) => document.querySelector('.conversation').scrollTop >= t - 1, at);
  assert.equal(await focused(), 'Message', 'the box keeps the focus');

  // Every Tab stop is a control of the page with a ring, round and round; the
  // offers put controls after "Take screenshot", so try both.
  const tabRound = async (what) => {
    const seen = [];
    await page.getByRole('button', { name: 'Take screenshot' }).focus();
    for (let i = 0; i < 30; i += 1) {
      await page.keyboard.press('Tab');
      const stop = await page.evaluate(() => {
        const e = document.activeElement;
        const s = getComputedStyle(e);
        return { tag: e.tagName, name: e.getAttribute('aria-label') ?? e.textContent.slice(0, 30), ring: e.matches(':focus-visible') && s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 1 };
      });
      assert.notEqual(stop.tag, 'BODY', `${what}: Tab left the page after ${seen.at(-1)?.name ?? 'Take screenshot'}`);
      assert.ok(stop.ring, `${what}: a ring on ${JSON.stringify(stop)}`);
      seen.push(stop);
      if (stop.name === 'Take screenshot') break;
    }
    assert.equal(seen.at(-1).name, 'Take screenshot', `${what}: Tab goes round to where it started`);
    assert.ok(seen.some((s) => s.name === 'Message'), `${what}: the prompt box is on the way`);
    // And backwards from the first control.
    await page.getByRole('button', { name: 'Chat', exact: true }).focus();
    await page.keyboard.press('Shift+Tab');
    assert.notEqual(await page.evaluate(() => document.activeElement.tagName), 'BODY', `${what}: Shift+Tab stays in the page`);
  };
  await tabRound('chat');
  await waitListening(page, 'clipboard:new-text');
  await emit(page, 'clipboard:new-text', 'What do ravens eat?');
  await page.getByRole('button', { name: 'Use as prompt' }).waitFor();
  await tabRound('with an offer');

  await page.getByRole('button', { name: 'New chat' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.msg').length === 0);
  assert.equal(await focused(), 'Message', 'after New chat');
});

test('at 800×600: New chat on one line, the clipboard box beside its label, the settings cards without holes between them', async () => {
  const servers = ['files', 'clock', 'search'].map((id) => ({ id, name: id, description: 'A tool server', transport_type: 'stdio', command: `/usr/bin/${id}-server`, args: [], env: {}, enabled: true, server_type: 'local' }));
  page = await openPage(browser.context, server.url, { ...HEALTHY, list_mcp_servers: { ok: servers } });
  await page.setViewportSize({ width: 800, height: 600 });
  await page.getByRole('combobox').first().waitFor();
  const lines = await page.getByRole('button', { name: 'New chat' }).evaluate((b) => {
    const text = document.createRange();
    text.selectNodeContents(b);
    return new Set([...text.getClientRects()].map((r) => Math.round(r.top))).size;
  });
  assert.equal(lines, 1, 'New chat takes one line');

  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByText('clock-server').waitFor();
  const check = page.getByRole('checkbox', { name: /clipboard monitor/ });
  const [box, label] = await Promise.all([check.boundingBox(), page.getByText('Offer copied texts as prompts').boundingBox()]);
  assert.ok(box.x + box.width <= label.x && box.y < label.y + label.height && label.y < box.y + box.height, `the box stands beside its label: ${JSON.stringify({ box, label })}`);

  // No card stands further below the card above it than the gap between cards.
  const holes = await page.evaluate(() => {
    const cards = [...document.querySelectorAll('.settings .card')].map((c) => c.getBoundingClientRect());
    const top = document.querySelector('.settings').getBoundingClientRect().top;
    const gap = 16;
    return cards
      .map((c) => {
        const above = cards.filter((o) => o !== c && o.bottom <= c.top + 1 && o.left < c.right && c.left < o.right);
        const from = above.length ? Math.max(...above.map((o) => o.bottom)) : top + gap;
        return Math.round(c.top - from);
      })
      .filter((space) => space > gap + 1);
  });
  assert.deepEqual(holes, [], 'empty space above a card');
});
