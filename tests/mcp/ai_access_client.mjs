// A small command-line client for the end-to-end AI access run: connects the
// official SDK client to `quorvel --mcp` on a bridge socket and prints one
// answer as JSON.
//
//   node ai_access_client.mjs tools <socket>              → {"count": n, "names": [...]}
//   node ai_access_client.mjs call <socket> <tool> <json> → the tool's structured result and error flag
//   node ai_access_client.mjs image <socket> <tool> <json> <file> → the same, with the first image written to <file>
import { writeFileSync } from 'node:fs';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';

const [command, socket, tool, args, file] = process.argv.slice(2);
const quorvel = process.env.QUORVEL_BIN;
const transport = new StdioClientTransport({
  command: quorvel,
  args: ['--mcp', '--bridge', socket],
  env: { ...getDefaultEnvironment(), ...process.env },
  stderr: 'inherit',
});
const client = new Client({ name: 'e2e-client', version: '1.0.0' }, { capabilities: {} });
await client.connect(transport);
try {
  if (command === 'tools') {
    const { tools } = await client.listTools();
    console.log(JSON.stringify({ count: tools.length, names: tools.map((t) => t.name) }));
  } else if (command === 'call' || command === 'image') {
    const result = await client.callTool({ name: tool, arguments: JSON.parse(args || '{}') });
    const images = (result.content || []).filter((c) => c.type === 'image');
    if (command === 'image' && images.length > 0) writeFileSync(file, Buffer.from(images[0].data, 'base64'));
    console.log(JSON.stringify({ isError: result.isError === true, result: result.structuredContent, images: images.length }));
  } else {
    throw new Error(`unknown command ${command}`);
  }
} finally {
  await client.close();
}
