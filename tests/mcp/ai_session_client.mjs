// One long MCP session for an end-to-end script: the official SDK client
// connects `quorvel --mcp` to the running application's bridge socket once,
// then answers one call per line for as long as its input stays open, so
// what a connection owns (staged candidates, open change sets) carries from
// call to call while the script works the window in between.
//
//   node ai_session_client.mjs <socket>
//
// Each input line is {"tool": name, "args": {...}, "image": file?}; each
// output line is {"isError", "result", "images"}, with the reply's first
// image written to `image` when given. A line that fails prints
// {"failure": text}.
import { writeFileSync } from 'node:fs';
import readline from 'node:readline';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';

const [socket] = process.argv.slice(2);
const transport = new StdioClientTransport({
  command: process.env.QUORVEL_BIN,
  args: ['--mcp', '--bridge', socket],
  env: { ...getDefaultEnvironment(), ...process.env },
  stderr: 'inherit',
});
const client = new Client({ name: 'e2e-session', version: '1.0.0' }, { capabilities: {} });
await client.connect(transport);

const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  if (!line.trim()) continue;
  try {
    const { tool, args, image } = JSON.parse(line);
    const result = await client.callTool({ name: tool, arguments: args ?? {} });
    const images = (result.content || []).filter((c) => c.type === 'image');
    if (image && images.length > 0) writeFileSync(image, Buffer.from(images[0].data, 'base64'));
    console.log(JSON.stringify({ isError: result.isError === true, result: result.structuredContent, images: images.length }));
  } catch (error) {
    console.log(JSON.stringify({ failure: String(error && error.message ? error.message : error) }));
  }
}
await client.close();
