// What tools/list and initialize show, through the official SDK client.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { ok, sandbox, scriptedPeer, sdkClient } from './support.mjs';

const allTools = [
  'quorvel_get_design_context', 'quorvel_resolve_reference_context', 'quorvel_find_references', 'quorvel_inspect_references',
  'quorvel_prepare_creation_brief', 'quorvel_get_board', 'quorvel_render_board', 'quorvel_list_waiting_room', 'quorvel_get_changes',
  'quorvel_collect_from_url', 'quorvel_create_board', 'quorvel_add_references', 'quorvel_arrange_board', 'quorvel_update_references',
  'quorvel_annotate_references', 'quorvel_file_waiting_room', 'quorvel_remove_references', 'quorvel_undo_changes',
];

test('the server names itself and gives its instructions', async () => {
  const box = sandbox();
  try {
    const { client } = await sdkClient(box);
    assert.deepEqual(client.getServerVersion(), { name: 'quorvel', version: '0.2.0' });
    assert.equal(Buffer.byteLength(client.getInstructions(), 'utf8'), 1310);
    const capabilities = client.getServerCapabilities();
    assert.ok(capabilities.tools && capabilities.prompts && capabilities.resources);
    await client.close();
  } finally {
    box.cleanup();
  }
});

test('the tool listing follows the access level the application reports', async () => {
  const cases = [
    { level: null, count: 18 }, // no application at all
    { level: 'readOnly', count: 9 },
    { level: 'off', count: 9 },
    { level: 'draftsOnly', count: 18 },
    { level: 'editWithUndo', count: 18 },
    { level: 5, count: 18 },
    { level: 'bogus', count: 18 },
  ];
  for (const { level, count } of cases) {
    const box = sandbox();
    const peer = level === null ? null : await scriptedPeer(box.socket, () => ok({ level }));
    try {
      const { client } = await sdkClient(box);
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((t) => t.name), allTools.slice(0, count), `level ${level}`);
      if (peer) assert.deepEqual(peer.received.map((r) => r.request.name), ['__access']);
      await client.close();
    } finally {
      await peer?.close();
      box.cleanup();
    }
  }
});
