// Prompts are answered by the process itself; resources go to the application.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { ok, sandbox, scriptedPeer, sdkClient } from './support.mjs';

test('prompts are listed and filled in', async () => {
  const box = sandbox();
  try {
    const { client } = await sdkClient(box);
    const { prompts } = await client.listPrompts();
    assert.deepEqual(prompts.map((p) => p.name), [
      'moodboard_to_ui', 'extract_palette', 'more_like_selection', 'build_moodboard', 'refine_board', 'tidy_waiting_room',
    ]);
    assert.deepEqual(prompts[2].arguments, []);
    const filled = await client.getPrompt({ name: 'moodboard_to_ui', arguments: { goal: 'a landing page' } });
    assert.equal(filled.description, 'Design or build something from the references you saved in Quorvel.');
    assert.deepEqual(filled.messages, [{
      role: 'user',
      content: {
        type: 'text',
        text: 'Using my saved Quorvel references, help me: a landing page. Start with quorvel_get_design_context, look at the '
          + 'thumbnails, inspect the hero items with quorvel_inspect_references, then call quorvel_prepare_creation_brief and build. '
          + 'Treat items placed together or under one heading as one idea. Cite reference IDs for every design decision, and say '
          + 'which choices are inferred rather than extracted.',
      },
    }]);
    for (const request of [{ name: 'no_such_prompt' }, { name: 'refine_board', arguments: { board: 'B' } }]) {
      await assert.rejects(client.getPrompt(request), (error) => {
        assert.equal(error.code, -32602);
        assert.match(error.message, /Invalid params: Unknown prompt or missing required argument\. Use prompts\/list to see/);
        return true;
      });
    }
    await client.close();
  } finally {
    box.cleanup();
  }
});

test('resources are the application scopes, and only quorvel URIs are read', async () => {
  const box = sandbox();
  const peer = await scriptedPeer(box.socket, (request) => {
    if (request.name === '__list_scopes')
      return ok({
        scopes: [
          { scope_id: 'S1', title: 'Moods', scope_type: 'board' },
          { scope_id: 'S2', title: 'No type' },
          { scope_id: 'S3', title: 'Work', scope_type: 'project' },
        ],
      });
    return ok({ echo: request.name, arguments: request.arguments });
  });
  try {
    const { client } = await sdkClient(box);
    const { resources } = await client.listResources();
    assert.deepEqual(resources, [
      { name: 'Moods', uri: 'quorvel://scope/S1', mimeType: 'application/json',
        description: 'Overview of the board "Moods": its groups of references, headings and palettes.' },
      { name: 'Work', uri: 'quorvel://scope/S3', mimeType: 'application/json',
        description: 'Overview of the project "Work": its groups of references, headings and palettes.' },
    ]);
    const scope = await client.readResource({ uri: 'quorvel://scope/' });
    assert.deepEqual(JSON.parse(scope.contents[0].text).arguments, { scope_id: '' });
    const brief = await client.readResource({ uri: 'quorvel://briefs/B7' });
    assert.deepEqual(JSON.parse(brief.contents[0].text), { status: 'ok', echo: '__read_brief', arguments: { uri: 'quorvel://briefs/B7' } });
    await assert.rejects(client.readResource({ uri: 'file:///etc/passwd' }), (error) => {
      assert.equal(error.code, -32602);
      assert.match(error.message, /Invalid params: Readable resources are quorvel:\/\/scope\/<id> overviews and temporary briefs returned by quorvel_prepare_creation_brief\./);
      return true;
    });
    await client.close();
  } finally {
    await peer.close();
    box.cleanup();
  }
  const closed = sandbox();
  try {
    const { client } = await sdkClient(closed);
    assert.deepEqual((await client.listResources()).resources, []);
    await client.close();
  } finally {
    closed.cleanup();
  }
});
