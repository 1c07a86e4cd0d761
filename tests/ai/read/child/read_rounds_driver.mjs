// Makes <count> cheap reads through `quorvel --mcp` against the running
// application with the official SDK client, one session, and prints the
// round trips' median and 90th percentile in milliseconds as JSON. Usage:
//   node read_rounds_driver.mjs <socket> <count>
import assert from 'node:assert/strict';

import { sdkClient } from '../../../mcp/support.mjs';

const [socket, count] = process.argv.slice(2);
const { client } = await sdkClient({ socket, env: { ...process.env } }, { name: 'rounds' });
const samples = [];
for (let i = 0; i < Number(count); ++i) {
  const start = process.hrtime.bigint();
  const result = await client.callTool({ name: 'quorvel_resolve_reference_context', arguments: { scope_type: 'workspace' } });
  samples.push(Number(process.hrtime.bigint() - start) / 1e6);
  assert.equal(result.structuredContent.status, 'ok', JSON.stringify(result.structuredContent));
}
await client.close();
samples.sort((a, b) => a - b);
console.log(JSON.stringify({ reads: samples.length, p50_ms: samples[Math.floor(samples.length / 2)], p90_ms: samples[Math.floor(samples.length * 0.9)] }));
