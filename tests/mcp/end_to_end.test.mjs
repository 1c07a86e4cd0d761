// The server against the headless test host, through the SDK and the Inspector CLI.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { quorvel, sandbox, sdkClient, testHost } from './support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

async function withHost(body) {
  const box = sandbox();
  const workspace = path.join(box.root, 'ws');
  mkdirSync(workspace);
  const host = await testHost(box, workspace);
  try {
    await body(box);
  } finally {
    host.child.kill('SIGTERM');
    assert.equal((await host.exited).code, 0);
    box.cleanup();
  }
}

test('the SDK lists the read-only tools of the test host; read and board-reading tools answer', async () => {
  await withHost(async (box) => {
    const { client } = await sdkClient(box);
    const { tools } = await client.listTools();
    assert.equal(tools.length, 9);
    const scopes = await client.callTool({ name: 'quorvel_resolve_reference_context', arguments: { scope_type: 'workspace' } });
    assert.equal(scopes.isError, false);
    assert.equal(scopes.structuredContent.status, 'ok');
    assert.equal(scopes.structuredContent.scopes[0].scope_type, 'workspace');
    const board = await client.callTool({ name: 'quorvel_get_board', arguments: { board_id: 'x' } });
    assert.equal(board.isError, true);
    assert.equal(board.structuredContent.status, 'BOARD_NOT_FOUND');
    // The host grants root and project boards only.
    const waiting = await client.callTool({ name: 'quorvel_get_board', arguments: { board_id: 'waiting_room' } });
    assert.equal(waiting.isError, true);
    assert.equal(waiting.structuredContent.status, 'ACCESS_DENIED', JSON.stringify(waiting.structuredContent));
    await client.close();
  });
});

test('the Inspector CLI lists the tools through the test host', async () => {
  await withHost(async (box) => {
    const inspector = path.join(here, 'node_modules', '.bin', 'mcp-inspector');
    const output = await new Promise((resolve, reject) =>
      execFile(inspector, ['--cli', quorvel, '--mcp', '--bridge', box.socket, '--method', 'tools/list'],
        { env: box.env, timeout: 60000 }, (error, stdout, stderr) => (error ? reject(new Error(stderr || error.message)) : resolve(stdout))));
    const { tools } = JSON.parse(output);
    assert.deepEqual(tools.map((t) => t.name).slice(0, 2), ['quorvel_get_design_context', 'quorvel_resolve_reference_context']);
    assert.equal(tools.length, 9);
  });
});
