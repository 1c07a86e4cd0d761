// One AI application's whole session for the end-to-end runs: connects the
// official SDK client to `quorvel --mcp` on a bridge socket once and keeps
// that connection, so every call belongs to the same client and connection
// (undoing a change set is allowed only to the session that made it).
//
//   node ai_session_client.mjs <socket> [client name]
//
// Reads one request a line on stdin, {"tool": name, "args": {...}}, and
// answers each with one line on stdout: {"isError", "result"} with the
// tool's structured result. Ends when stdin closes.
import { createInterface } from 'node:readline';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport, getDefaultEnvironment } from '@modelcontextprotocol/sdk/client/stdio.js';

const [socket, name] = process.argv.slice(2);
const transport = new StdioClientTransport({
  command: process.env.QUORVEL_BIN,
  args: ['--mcp', '--bridge', socket],
  env: { ...getDefaultEnvironment(), ...process.env },
  stderr: 'inherit',
});
const client = new Client({ name: name || 'e2e-client', version: '1.0.0' }, { capabilities: {} });
await client.connect(transport);

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  if (!line.trim()) continue;
  let answer;
  try {
    const { tool, args } = JSON.parse(line);
    const result = await client.callTool({ name: tool, arguments: args || {} });
    answer = { isError: result.isError === true, result: result.structuredContent };
  } catch (error) {
    answer = { isError: true, failure: String(error && error.message ? error.message : error) };
  }
  process.stdout.write(JSON.stringify(answer) + '\n');
}
await client.close();
