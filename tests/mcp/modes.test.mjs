// The program's modes as the caller of the executable sees them.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { initialize, runProcess, sandbox, testHost } from './support.mjs';

const pipedSession = [
  JSON.stringify(initialize(1)),
  JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }),
  JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/list' }),
  JSON.stringify({ jsonrpc: '2.0', id: 3, method: 'tools/call', params: { name: 'quorvel_get_board', arguments: { board_id: 'b' } } }),
].join('\n') + '\n';

test('the first matching flag decides the mode; a flag with a value is no flag', async () => {
  const box = sandbox();
  try {
    const cases = [
      { args: ['--mcp', '--mcp-install', 'claude'], serves: true },
      { args: ['--mcp-install', 'claude', '--mcp'], serves: true },
      { args: ['--mcp=x', '--mcp-status'], serves: false },
      { args: ['--mcp-status', '--mcpb-stage', box.root, '1.0'], serves: false },
    ];
    for (const { args, serves } of cases) {
      const run = await runProcess([...args, '--bridge', box.socket], box.env, { input: pipedSession });
      if (serves) {
        assert.equal(run.code, 0, args.join(' '));
        const answered = run.stdout.trim().split('\n').map((line) => JSON.parse(line).id).sort();
        assert.deepEqual(answered, [1, 2, 3], args.join(' '));
      } else {
        // The status mode: one line per coding assistant, nothing served.
        assert.equal(run.code, 0, args.join(' '));
        assert.match(run.stdout, /^Claude Code: .+\nCodex: .+\n$/, args.join(' '));
      }
    }
  } finally {
    box.cleanup();
  }
});

test('the test host fails on a missing folder without making a socket', async () => {
  const box = sandbox();
  try {
    const run = await runProcess(['--mcp-test-host', path.join(box.root, 'missing'), box.socket], box.env);
    assert.equal(run.code, 1);
    assert.match(run.stderr, /^QA host failed: .+\n$/);
    assert.equal(existsSync(box.socket), false);
  } finally {
    box.cleanup();
  }
});

test('SIGTERM and SIGINT stop the test host with status 0 and remove its socket', async () => {
  for (const signal of ['SIGTERM', 'SIGINT']) {
    const box = sandbox();
    try {
      const workspace = path.join(box.root, 'ws');
      mkdirSync(workspace);
      const host = await testHost(box, workspace);
      host.child.kill(signal);
      assert.deepEqual(await host.exited, { code: 0, signal: null });
      assert.equal(existsSync(box.socket), false);
    } finally {
      box.cleanup();
    }
  }
});
