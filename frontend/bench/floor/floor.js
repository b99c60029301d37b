// The least a page can do for a send: subscribe (one round trip), send, and
// put each piece of the reply into the DOM. The benchmark's floor.
const conversation = document.querySelector('.conversation');
const box = document.querySelector('textarea');
const bridge = window.__CORVALA__;
let turn = 0;

function message(role, text) {
  const m = document.createElement('div');
  m.className = `msg ${role}`;
  const t = document.createElement('div');
  t.className = 'text';
  t.textContent = text;
  m.append(t);
  conversation.append(m);
  return t;
}

document.querySelector('button.new-chat').addEventListener('click', () => conversation.replaceChildren());

document.querySelector('button.send').addEventListener('click', async () => {
  const id = `floor-${(turn += 1)}`;
  const prompt = box.value;
  let reply = null;
  let text = '';
  await bridge.listen(`ollama:stream:${id}:chunk`, ({ payload }) => {
    text += payload.content;
    reply.textContent = text;
    conversation.scrollTop = conversation.scrollHeight;
  });
  bridge.listen(`ollama:stream:${id}:done`, () => {});
  bridge.invoke('ollama_generate_stream', { model: 'gemma2:latest', prompt, requestId: id });
  message('user', prompt);
  reply = message('assistant', '');
  box.value = '';
});
