// One AI application's whole session for an end-to-end script: the official
// SDK client connects `quorvel --mcp` to the running application's bridge
// socket once and keeps that connection, so every call belongs to the same
// client and connection (staged candidates, open change sets; undoing a
// change set is allowed only to the session that made it) while the script
// works the window in between.
//
//   node ai_session_client.mjs <socket> [client name]
//
// Each input line is {"tool": name, "args": {...}, "image": file?}; each
// output line is {"isError", "result", "images"} with the tool's structured
// result, the reply's first image written to `image` when given. A line that
// fails prints {"isError": true, "failure": text}. Ends when stdin closes.
import { writeFileSync } from 'node:fs';
import readline from 'node:readline';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';

const [socket, name] = process.argv.slice(2);
const transport = new StdioClientTransport({
  command: process.env.QUORVEL_BIN,
  args: ['--mcp', '--bridge', socket],
  env: { ...getDefaultEnvironment(), ...process.env },
  stderr: 'inherit',
});
const client = new Client({ name: name || 'e2e-session', version: '1.0.0' }, { capabilities: {} });
await client.connect(transport);

const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  if (!line.trim()) continue;
  let answer;
  try {
    const { tool, args, image } = JSON.parse(line);
    const result = await client.callTool({ name: tool, arguments: args ?? {} });
    const images = (result.content || []).filter((c) => c.type === 'image');
    if (image && images.length > 0) writeFileSync(image, Buffer.from(images[0].data, 'base64'));
    answer = { isError: result.isError === true, result: result.structuredContent, images: images.length };
  } catch (error) {
    answer = { isError: true, failure: String(error && error.message ? error.message : error) };
  }
  process.stdout.write(JSON.stringify(answer) + '\n');
}
await client.close();
