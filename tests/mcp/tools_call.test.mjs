// tools/call: what reaches the application and what the assistant gets back.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { initialize, ok, rawServer, sandbox, scriptedPeer, sdkClient } from './support.mjs';

const writer = (reply) => (request) => (request.name === '__access' ? ok({ level: 'editWithUndo' }) : reply(request));

test('each call carries the process id, the display name and the elicitation flag, and keeps 2 apart from 2.0', async () => {
  const box = sandbox();
  const peer = await scriptedPeer(box.socket, writer(() => ok({})));
  try {
    const server = rawServer(box);
    server.send({ ...initialize(0), params: { ...initialize(0).params, clientInfo: { name: 'claude-code', version: '1' } } });
    await server.waitFor((m) => m.id === 0);
    server.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'quorvel_get_board', arguments: { board_id: 'b', limit: 2 } } });
    await server.waitFor((m) => m.id === 1);
    server.send('{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quorvel_get_board","arguments":{"board_id":"b","limit":2.0}}}');
    await server.waitFor((m) => m.id === 2);
    server.send({ jsonrpc: '2.0', id: 3, method: 'tools/call', params: { name: 'quorvel_get_changes' } });
    await server.waitFor((m) => m.id === 3);
    server.end();
    await server.exited;

    const calls = peer.received.filter((r) => r.request.name !== '__access');
    assert.equal(calls.length, 3);
    const ids = new Set(calls.map((c) => c.request.connectionID));
    assert.equal(ids.size, 1);
    assert.match([...ids][0], /^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$/);
    for (const { request } of calls) {
      assert.equal(request.client, 'Claude Code');
      assert.equal(request.elicitation, false);
    }
    assert.match(calls[0].raw, /"limit":2[,}]/);
    assert.match(calls[1].raw, /"limit":2\.0[,}]/);
    assert.deepEqual(calls[2].request.arguments, {});
  } finally {
    await peer.close();
    box.cleanup();
  }
});

test('a reply becomes text, images in order, a brief link only without the error flag, and its error flag', async () => {
  const box = sandbox();
  const image = (id) => ({ referenceID: id, data: Buffer.from(id).toString('base64'), mimeType: 'image/jpeg', width: 2, height: 1 });
  const replies = {
    quorvel_prepare_creation_brief: ok({ brief_id: 'b1', resource_uri: 'quorvel://briefs/b1' }, [image('A'), image('B')]),
    quorvel_inspect_references: { payload: { status: 'STALE', message: 'gone', resource_uri: 'quorvel://briefs/b2' }, images: [], isError: true },
  };
  const peer = await scriptedPeer(box.socket, writer((request) => replies[request.name]));
  try {
    const { client } = await sdkClient(box);
    await client.listTools(); // the client checks results against these output schemas
    const brief = await client.callTool({
      name: 'quorvel_prepare_creation_brief',
      arguments: { reference_ids: ['r'], user_brief: 'u', request_key: 'k' },
    });
    assert.equal(brief.isError, false);
    assert.deepEqual(JSON.parse(brief.content[0].text), replies.quorvel_prepare_creation_brief.payload);
    assert.deepEqual(brief.content.slice(1, 3).map((c) => [c.type, c.data, c.mimeType]), [
      ['image', image('A').data, 'image/jpeg'],
      ['image', image('B').data, 'image/jpeg'],
    ]);
    assert.deepEqual(brief.content[3], {
      type: 'resource_link',
      uri: 'quorvel://briefs/b1',
      name: 'creation-brief',
      title: 'Quorvel creation brief',
      description: 'Temporary source-backed brief for this connection; access is rechecked on read.',
      mimeType: 'application/json',
    });
    assert.deepEqual(brief.structuredContent, replies.quorvel_prepare_creation_brief.payload);

    const failed = await client.callTool({ name: 'quorvel_inspect_references', arguments: {} });
    assert.equal(failed.isError, true);
    assert.equal(failed.content.length, 1);
    await client.close();
  } finally {
    await peer.close();
    box.cleanup();
  }
});

test('with no application a call answers APP_UNAVAILABLE with the error flag', async () => {
  const box = sandbox();
  try {
    const { client } = await sdkClient(box);
    await client.listTools();
    const result = await client.callTool({ name: 'quorvel_get_board', arguments: { board_id: 'b' } });
    assert.equal(result.isError, true);
    assert.equal(result.structuredContent.status, 'APP_UNAVAILABLE');
    assert.equal(result.structuredContent.message, 'Open Quorvel, then retry. If AI access is Off, the user can turn it on in AI > AI Access.');
    await client.close();
  } finally {
    box.cleanup();
  }
});

test('names outside the catalogue are answered locally and never reach the application', async () => {
  const box = sandbox();
  const peer = await scriptedPeer(box.socket, writer(() => ok({})));
  try {
    const { client } = await sdkClient(box, { capabilities: { elicitation: {} } });
    await client.listTools();
    peer.received.length = 0;
    for (const name of ['__approve_proposal', '__access', '__read_scope', 'quorvel_GET_BOARD', '']) {
      const result = await client.callTool({ name, arguments: { proposal_id: 'p', payload_hash: 'h' } });
      assert.equal(result.isError, true, name);
      assert.deepEqual(result.structuredContent, { status: 'UNKNOWN_TOOL', message: 'Choose a tool returned by tools/list.' }, name);
    }
    assert.deepEqual(peer.received, []);
    await client.close();
  } finally {
    await peer.close();
    box.cleanup();
  }
});

test('the display name of the application comes from its title, else its name', async () => {
  const cases = [
    { name: 'claude-code', shown: 'Claude Code' },
    { name: 'Claude Code', shown: 'Claude Code' },
    { name: 'claude-ai', shown: 'Claude' },
    { name: 'codex-claude', shown: 'Codex' },
    { name: 'cursor-vscode', shown: 'Cursor' },
    { name: 'openai-mcp', shown: 'ChatGPT' },
    { name: 'Visual Studio Code', shown: 'VS Code' },
    { name: 'x', title: 'Codex Desktop', shown: 'Codex' },
    { name: 'A Client Whose Name Runs Well Past Forty Characters Long', shown: 'A Client Whose Name Runs Well Past Forty' },
  ];
  for (const { name, title, shown } of cases) {
    const box = sandbox();
    const peer = await scriptedPeer(box.socket, writer(() => ok({})));
    try {
      const { client } = await sdkClient(box, { name, title });
      await client.listTools();
      await client.callTool({ name: 'quorvel_get_changes', arguments: {} });
      assert.equal(peer.received.at(-1).request.client, shown, name);
      await client.close();
    } finally {
      await peer.close();
      box.cleanup();
    }
  }
});

test('a list of items too large for one request is answered here with its limit and never reaches the application', async () => {
  const box = sandbox();
  const peer = await scriptedPeer(box.socket, writer(() => ok({})));
  try {
    const { client } = await sdkClient(box);
    await client.listTools();
    peer.received.length = 0;
    const note = { note_text: 'x'.repeat(50000) };
    const result = await client.callTool({
      name: 'quorvel_add_references',
      arguments: { board_id: 'b', request_key: 'k', items: [note, note, note] },
    });
    assert.equal(result.isError, true);
    assert.deepEqual(result.structuredContent, {
      status: 'BUDGET_EXCEEDED',
      message: 'items hold 147 KiB in all; one call carries at most 96 KiB. Split them over several calls.',
    });
    assert.deepEqual(peer.received.filter((r) => r.request.name !== '__access'), []);
    // One of them fits, and travels.
    await client.callTool({ name: 'quorvel_add_references', arguments: { board_id: 'b', request_key: 'k', items: [note] } });
    assert.equal(peer.received.filter((r) => r.request.name === 'quorvel_add_references').length, 1);
    await client.close();
  } finally {
    await peer.close();
    box.cleanup();
  }
});
