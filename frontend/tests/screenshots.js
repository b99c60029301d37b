// Takes the pictures of the three views for the README (npm run screenshots),
// with the stand-in bridge playing a short conversation.
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { HEALTHY, emit, log, openBrowser, openPage, serveDist, waitListening } from './harness.js';

const DOCS = fileURLToPath(new URL('../../docs/', import.meta.url));
const SERVERS = [
  { id: 'files', name: 'Files', description: 'Reads and lists files under the home folder', transport_type: 'stdio', command: 'npx', args: ['-y', '@scope/server-files', '/home/ann'], env: {}, enabled: true, server_type: 'local' },
  { id: 'clock', name: 'Clock', transport_type: 'stdio', command: '/usr/local/bin/clock-server', args: [], env: { TZ: 'UTC' }, enabled: false, server_type: 'local' },
];
const REPLY = ['Ravens are ', 'among the most ', 'intelligent birds. They solve ', 'multi-step puzzles, use tools ', 'and remember faces for years.'];

async function streamReply(page, text, pieces) {
  await page.getByRole('combobox').first().waitFor();
  await page.getByLabel('Message').fill(text);
  await page.getByLabel('Message').press('Enter');
  await page.waitForFunction((n) => window.__standin.calls('ollama_generate_stream').length === n, 1);
  const id = (await log(page)).find((l) => l.cmd === 'ollama_generate_stream').args.requestId;
  for (const [sequence, content] of pieces.entries())
    await emit(page, `ollama:stream:${id}:chunk`, { request_id: id, sequence, content, done: false });
  await emit(page, `ollama:stream:${id}:done`, { request_id: id, total_chunks: pieces.length, total_duration_ms: 3120, eval_count: 41 });
}

const server = await serveDist();
const browser = await openBrowser();
await mkdir(DOCS, { recursive: true });
try {
  const answers = { ...HEALTHY, list_mcp_servers: { ok: SERVERS }, store_validated_api_key: { ok: { valid: false, provider: 'openai', message: 'Authentication failed: the API key was rejected by the provider.' } } };
  const main = await openPage(browser.context, server.url, answers);
  // A picture for the tool result, drawn by the browser itself.
  const picture = await main.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 160;
    c.height = 60;
    const g = c.getContext('2d');
    g.fillStyle = '#2b4c7e';
    g.fillRect(0, 0, 160, 60);
    g.fillStyle = '#fff';
    g.font = '16px sans-serif';
    g.fillText('birds.txt chart', 18, 36);
    return c.toDataURL('image/png').split(',')[1];
  });
  await main.evaluate((a) => Object.assign(window.__standin.answers, a), {
    list_mcp_tools: { ok: [{ name: 'read_file', description: 'Reads one file and charts it', input_schema: { type: 'object', properties: { path: { type: 'string' } }, required: ['path'] } }] },
    call_mcp_tool: { ok: { content: [{ type: 'text', text: 'Twelve sightings: 8 ravens, 4 jackdaws.' }, { type: 'image', data: picture, mime_type: 'image/png' }], is_error: false } },
  });
  await streamReply(main, 'What makes ravens clever?', REPLY);
  await main.getByText('5 pieces').waitFor();
  await emit(main, 'clipboard:new-text', 'The common raven (Corvus corax) is a large all-black passerine bird found across the Northern Hemisphere.');
  await emit(main, 'context-menu:action', { filePath: '/home/ann/notes/birds.txt', skillId: 'summarise' });
  await main.screenshot({ path: `${DOCS}page-main.png` });

  await main.getByRole('button', { name: 'Settings' }).click();
  await main.getByText('Files').first().waitFor();
  await main.getByLabel('API key').fill('sk-not-a-real-key');
  await main.getByRole('button', { name: 'Check and save' }).click();
  await main.getByText('was refused').waitFor();
  await main.getByRole('button', { name: 'Tools' }).first().click();
  await main.getByLabel('Arguments (JSON)').fill('{ "path": "/home/ann/notes/birds.txt" }');
  await main.getByRole('button', { name: 'Call tool' }).click();
  await main.getByText('Twelve sightings').waitFor();
  await main.screenshot({ path: `${DOCS}page-settings.png`, fullPage: true });
  await main.close();

  await browser.context.pages()[0]?.setViewportSize({ width: 500, height: 400 });
  const mini = await openPage(browser.context, `${server.url}index.html?mini=1`, answers);
  await mini.setViewportSize({ width: 500, height: 400 });
  await waitListening(mini, 'mini:set-prompt');
  await emit(mini, 'mini:set-prompt', 'Analyze file: ~/notes/birds.txt');
  await mini.getByText('Model: gemma2:latest').waitFor();
  await mini.getByLabel('Message').press('Enter');
  await mini.waitForFunction(() => window.__standin.calls('ollama_generate_stream').length === 1);
  const id = (await log(mini)).find((l) => l.cmd === 'ollama_generate_stream').args.requestId;
  await emit(mini, `ollama:stream:${id}:chunk`, { request_id: id, sequence: 0, content: 'The notes list twelve bird sightings, mostly ravens and jackdaws, with dates and places.', done: false });
  await mini.screenshot({ path: `${DOCS}page-mini.png` });
} finally {
  await browser.close();
  await server.close();
}
console.log(`screenshots written to ${DOCS}`);
