// The JSON-RPC layer on standard input and output, driven line by line.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { initialize, ok, rawServer, sandbox, scriptedPeer } from './support.mjs';

const call = (id, name, args = {}) => ({ jsonrpc: '2.0', id, method: 'tools/call', params: { name, arguments: args } });

// A peer that holds the calls named "quorvel_get_board" until released.
async function holdingPeer(box) {
  const held = [];
  const peer = await scriptedPeer(box.socket, (request) => {
    if (request.name === '__access') return ok({ level: 'editWithUndo' });
    if (request.name !== 'quorvel_get_board') return ok({ tool: request.name });
    return new Promise((resolve) => held.push(() => resolve(ok({ board_id: 'held' }))));
  });
  return { peer, held, releaseAll: () => held.splice(0).forEach((release) => release()) };
}

test('a listed protocol revision is kept and an unknown one gets the newest', async () => {
  const box = sandbox();
  try {
    const server = rawServer(box);
    server.send(initialize(1, '2025-06-18'));
    server.send(initialize(2, '2099-01-01'));
    // Experimental capabilities with object values are simply not read.
    server.send(initialize(3, '2024-11-05', { experimental: { trace: { level: 2 } }, roots: { listChanged: true } }));
    const versions = await Promise.all([1, 2, 3].map((id) => server.waitFor((m) => m.id === id)));
    assert.deepEqual(versions.map((m) => m.result.protocolVersion), ['2025-06-18', '2025-11-25', '2024-11-05']);
    assert.deepEqual(versions[0].result.serverInfo, { name: 'quorvel', version: '0.2.0' });
    server.end();
    assert.equal((await server.exited).code, 0);
  } finally {
    box.cleanup();
  }
});

test('ping and later calls are answered while a call is held, in the order they finish', async () => {
  const box = sandbox();
  const { peer, held, releaseAll } = await holdingPeer(box);
  try {
    const server = rawServer(box);
    server.send(initialize(0));
    server.send(call('held', 'quorvel_get_board', { board_id: 'b' }));
    while (held.length === 0) await new Promise((r) => setTimeout(r, 10));
    server.send({ jsonrpc: '2.0', id: 'ping', method: 'ping' });
    server.send(call('quick', 'quorvel_get_changes'));
    assert.deepEqual((await server.waitFor((m) => m.id === 'ping')).result, {});
    await server.waitFor((m) => m.id === 'quick');
    releaseAll();
    await server.waitFor((m) => m.id === 'held');
    const order = server.messages.map((m) => m.id);
    assert.ok(order.indexOf('quick') < order.indexOf('held'));
    server.end();
    assert.equal((await server.exited).code, 0);
  } finally {
    await peer.close();
    box.cleanup();
  }
});

test('bad lines get their error and the next line is served; ids come back exactly', async () => {
  const box = sandbox();
  try {
    const server = rawServer(box);
    server.send('{"jsonrpc":"2.0","id":1,"method":"ping"'); // cut short
    server.send('[1,2]');
    server.send({ jsonrpc: '1.0', id: 7, method: 'ping' });
    server.send({ jsonrpc: '2.0', id: 'x-1', method: 'no/such/method' });
    server.send({ jsonrpc: '2.0', id: 9007199254740991, method: 'ping' });
    server.send({ jsonrpc: '2.0', id: 'after', method: 'ping' });
    // Requests run side by side, so each answer is awaited on its own.
    // A line cut short still names its id, so its parse error comes back under it.
    for (const id of ['after', 'x-1', 7, 9007199254740991, 1]) await server.waitFor((m) => m.id === id);
    while (server.messages.filter((m) => m.id === null).length < 1) await new Promise((r) => setTimeout(r, 10));
    const errors = server.messages.filter((m) => m.error).map((m) => [m.id, m.error.code]);
    assert.deepEqual(errors.sort((a, b) => String(a[0]).localeCompare(String(b[0]))), [
      [7, -32600],
      ['x-1', -32601],
      [1, -32700],
      [null, -32600],
    ].sort((a, b) => String(a[0]).localeCompare(String(b[0]))));
    server.end();
    assert.equal((await server.exited).code, 0);
  } finally {
    box.cleanup();
  }
});

test('a cancelled call gets no answer', async () => {
  const box = sandbox();
  const { peer, held, releaseAll } = await holdingPeer(box);
  try {
    const server = rawServer(box);
    server.send(call(5, 'quorvel_get_board', { board_id: 'b' }));
    while (held.length === 0) await new Promise((r) => setTimeout(r, 10));
    server.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 5, reason: 'user' } });
    server.send({ jsonrpc: '2.0', id: 6, method: 'ping' });
    await server.waitFor((m) => m.id === 6);
    releaseAll();
    server.end();
    assert.equal((await server.exited).code, 0);
    assert.equal(server.messages.some((m) => m.id === 5), false);
  } finally {
    await peer.close();
    box.cleanup();
  }
});

test('when the input ends, a call still on the bridge is answered before the process exits with 0', async () => {
  const box = sandbox();
  const { peer, held, releaseAll } = await holdingPeer(box);
  try {
    const server = rawServer(box);
    server.send(initialize(0));
    server.send(call('inflight', 'quorvel_get_board', { board_id: 'b' }));
    while (held.length === 0) await new Promise((r) => setTimeout(r, 10));
    server.end();
    releaseAll();
    const { code } = await server.exited;
    assert.equal(code, 0);
    const answer = server.messages.find((m) => m.id === 'inflight');
    assert.equal(answer.result.structuredContent.board_id, 'held');
  } finally {
    await peer.close();
    box.cleanup();
  }
});

test('a line over 16 MiB is refused and the next line is served', async () => {
  const box = sandbox();
  try {
    const server = rawServer(box);
    const huge = JSON.stringify({ jsonrpc: '2.0', id: 'huge', method: 'ping', params: { pad: 'x'.repeat(16 * 1024 * 1024 + 1) } });
    server.send(huge);
    server.send({ jsonrpc: '2.0', id: 'next', method: 'ping' });
    await server.waitFor((m) => m.id === 'next');
    assert.equal(server.messages.some((m) => m.id === 'huge'), false);
    assert.equal(server.messages.find((m) => m.error).error.code, -32600);
    server.end();
    assert.equal((await server.exited).code, 0);
  } finally {
    box.cleanup();
  }
});
