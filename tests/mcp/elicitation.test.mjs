// Approval inside the AI application: the form, and what reaches Quorvel.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { ElicitRequestSchema } from '@modelcontextprotocol/sdk/types.js';

import { initialize, ok, rawServer, sandbox, scriptedPeer, sdkClient, within } from './support.mjs';

const pending = {
  status: 'APPROVAL_REQUIRED',
  message: 'The user must approve.',
  elicitable: true,
  proposal_id: 'P-1',
  payload_hash: 'abc123',
  summary: 'Rename 3 of your notes.',
};
const approved = ok({ summary: 'Renamed 3 notes.', changeset_id: 'C-1' });
const update = { name: 'quorvel_update_references', arguments: { request_key: 'k', updates: [{ reference_id: 'r', title: 't' }] } };

async function session(toolReply, answer, capabilities = { elicitation: {} }) {
  const box = sandbox();
  const peer = await scriptedPeer(box.socket, (request) => {
    if (request.name === '__access') return ok({ level: 'editWithUndo' });
    if (request.name === '__approve_proposal') return approved;
    return { payload: toolReply, images: [], isError: false };
  });
  const asked = [];
  try {
    const { client } = await sdkClient(box, { capabilities });
    if (capabilities.elicitation)
      client.setRequestHandler(ElicitRequestSchema, async (request) => {
        asked.push(request.params);
        return answer;
      });
    await client.listTools();
    const result = await client.callTool(update);
    await client.close();
    return { result, asked, sent: peer.received.map((r) => r.request).filter((r) => r.name !== '__access') };
  } finally {
    await peer.close();
    box.cleanup();
  }
}

test('an accepted approval is sent back and its reply is the result', async () => {
  const { result, asked, sent } = await session(pending, { action: 'accept', content: { approve: true } });
  assert.equal(asked.length, 1);
  assert.equal(asked[0].message, "Rename 3 of your notes. You can undo it from Quorvel's AI Changes.");
  // The SDK keeps the schema's properties (its own parser drops the title;
  // the raw test below sees the whole request).
  assert.deepEqual(asked[0].requestedSchema.properties, { approve: { type: 'boolean', title: 'Approve this change', default: false } });
  assert.deepEqual(sent.map((r) => r.name), ['quorvel_update_references', '__approve_proposal']);
  assert.deepEqual(sent[1].arguments, { proposal_id: 'P-1', payload_hash: 'abc123' });
  assert.equal(sent[1].client, 'quorvel-tests');
  assert.equal('elicitation' in sent[1], false);
  assert.equal(sent[0].elicitation, true);
  assert.deepEqual(result.structuredContent, approved.payload);
});

test('anything short of a yes returns the original reply and sends nothing more', async () => {
  const withoutSummary = { ...pending };
  delete withoutSummary.summary;
  const cases = [
    { label: 'decline', reply: pending, answer: { action: 'decline' }, asks: 1 },
    { label: 'cancel', reply: pending, answer: { action: 'cancel' }, asks: 1 },
    { label: 'approve false', reply: pending, answer: { action: 'accept', content: { approve: false } }, asks: 1 },
    { label: 'no content', reply: withoutSummary, answer: { action: 'accept' }, asks: 1 },
    { label: 'not elicitable', reply: { ...pending, elicitable: false }, answer: { action: 'accept', content: { approve: true } }, asks: 0 },
    { label: 'dry run', reply: { status: 'APPROVAL_REQUIRED', message: 'dry run' }, answer: { action: 'accept', content: { approve: true } }, asks: 0 },
  ];
  for (const { label, reply, answer, asks } of cases) {
    const { result, asked, sent } = await session(reply, answer);
    assert.equal(asked.length, asks, label);
    if (label === 'no content') assert.equal(asked[0].message, "Approve this change in Quorvel? You can undo it from Quorvel's AI Changes.");
    assert.deepEqual(sent.map((r) => r.name), ['quorvel_update_references'], label);
    assert.deepEqual(result.structuredContent, reply, label);
  }
});

test('an application without form elicitation is never asked', async () => {
  for (const capabilities of [{}, { elicitation: { url: {} } }]) {
    const { result, asked, sent } = await session(pending, { action: 'accept', content: { approve: true } }, capabilities);
    assert.equal(asked.length, 0);
    assert.equal(sent[0].elicitation, false);
    assert.deepEqual(result.structuredContent, pending);
  }
});

test('the form request goes out with our own id and its answer is matched by that id', async () => {
  const box = sandbox();
  const peer = await scriptedPeer(box.socket, (request) =>
    request.name === '__approve_proposal' ? approved : { payload: pending, images: [], isError: false });
  try {
    const server = rawServer(box);
    // The call follows initialize before its answer: the form is still offered.
    server.send(initialize(0, '2025-06-18', { elicitation: {} }));
    server.send({ jsonrpc: '2.0', id: 'call', method: 'tools/call', params: update });
    const ask = await server.waitFor((m) => m.method === 'elicitation/create');
    assert.deepEqual(ask.params, {
      message: "Rename 3 of your notes. You can undo it from Quorvel's AI Changes.",
      requestedSchema: {
        type: 'object',
        title: 'Approve in Quorvel',
        properties: { approve: { type: 'boolean', title: 'Approve this change', default: false } },
        required: ['approve'],
      },
    });
    // An answer under another id is not taken for it.
    server.send({ jsonrpc: '2.0', id: 'other', result: { action: 'accept', content: { approve: true } } });
    server.send({ jsonrpc: '2.0', id: ask.id, result: { action: 'accept', content: { approve: true } } });
    const answer = await server.waitFor((m) => m.id === 'call');
    assert.deepEqual(answer.result.structuredContent, approved.payload);
    server.end();
    assert.equal((await within(server.exited, 'the server\'s exit')).code, 0);
  } finally {
    await peer.close();
    box.cleanup();
  }
});

test('when the input ends during the form, the call answers with the original reply and the process exits with 0', async () => {
  const box = sandbox();
  const peer = await scriptedPeer(box.socket, () => ({ payload: pending, images: [], isError: false }));
  try {
    const server = rawServer(box);
    server.send(initialize(0, '2025-06-18', { elicitation: {} }));
    server.send({ jsonrpc: '2.0', id: 'call', method: 'tools/call', params: update });
    await server.waitFor((m) => m.method === 'elicitation/create');
    server.end();
    assert.equal((await within(server.exited, 'the server\'s exit')).code, 0);
    const answer = server.messages.find((m) => m.id === 'call');
    assert.deepEqual(answer.result.structuredContent, pending);
    assert.deepEqual(peer.received.map((r) => r.request.name), ['quorvel_update_references']);
  } finally {
    await peer.close();
    box.cleanup();
  }
});
