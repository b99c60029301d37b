// The local stream takes one prompt, so a conversation goes out as a plain
// transcript of its earlier turns followed by the new one. A first message is
// sent as it is. An exchange whose reply never produced text is left out: the
// model never took part in it.
export function transcriptPrompt(messages, prompt) {
  const turns = [];
  for (let i = 0; i + 1 < messages.length; i += 2) {
    const [asked, answered] = [messages[i], messages[i + 1]];
    if (asked.role !== 'user' || answered.role !== 'assistant' || !answered.text) continue;
    turns.push(`User: ${asked.text}`, `Assistant: ${answered.text}`);
  }
  if (turns.length === 0) return prompt;
  return [...turns, `User: ${prompt}`, 'Assistant:'].join('\n\n');
}
