// Drives the read tools as an AI application does: the official SDK client
// through `quorvel --mcp` against `quorvel --mcp-test-host`, then the
// Inspector CLI. Usage: node read_tools_driver.mjs <workspace> <output folder> <marker>
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { quorvel, sandbox, sdkClient, testHost } from '../../../mcp/support.mjs';

const [workspace, output, marker] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));
const box = sandbox();
const host = await testHost(box, workspace);
host.child.stderr.on('data', (chunk) => process.stderr.write(chunk));
const replies = [];
const call = async (client, name, args) => {
  const result = await client.callTool({ name, arguments: args });
  replies.push(JSON.stringify(result));
  return result;
};

try {
  const { client } = await sdkClient(box);
  const resolved = await call(client, 'quorvel_resolve_reference_context', { scope_type: 'project', scope_name: 'editorial' });
  assert.equal(resolved.structuredContent.status, 'ok');
  const project = resolved.structuredContent.scopes[0];

  const design = await call(client, 'quorvel_get_design_context', { intent: 'warm orange posters with bold type' });
  assert.equal(design.structuredContent.status, 'ok', JSON.stringify(design.structuredContent));
  const images = design.content.filter((c) => c.type === 'image');
  assert.ok(images.length > 0 && images.length <= 6);
  images.forEach((image, i) => writeFileSync(path.join(output, `design-${i}.jpg`), Buffer.from(image.data, 'base64')));
  const members = design.structuredContent.clusters.flatMap((c) => c.members.map((m) => m.reference_id));
  const chosen = [...new Set(members)].slice(0, 3);

  const inspected = await call(client, 'quorvel_inspect_references', { reference_ids: chosen, image_max_edge: 512 });
  assert.equal(inspected.structuredContent.status, 'ok', JSON.stringify(inspected.structuredContent));
  inspected.content.filter((c) => c.type === 'image')
    .forEach((image, i) => writeFileSync(path.join(output, `inspect-${i}.jpg`), Buffer.from(image.data, 'base64')));

  const brief = await call(client, 'quorvel_prepare_creation_brief', {
    reference_ids: chosen,
    inspection_ids: [inspected.structuredContent.inspection_id],
    user_brief: 'A landing page for a quiet reading app',
    request_key: 'landing-1',
  });
  assert.equal(brief.structuredContent.status, 'ok', JSON.stringify(brief.structuredContent));
  assert.equal(brief.structuredContent.verified_against_inspection, true);
  const read = await client.readResource({ uri: brief.structuredContent.resource_uri });
  replies.push(JSON.stringify(read));
  assert.equal(JSON.parse(read.contents[0].text).brief_id, brief.structuredContent.brief_id);

  const listed = await client.listResources();
  replies.push(JSON.stringify(listed));
  assert.ok(listed.resources.some((r) => r.uri === `quorvel://scope/${project.scope_id}`));
  const overview = await client.readResource({ uri: `quorvel://scope/${project.scope_id}` });
  replies.push(JSON.stringify(overview));
  assert.equal(JSON.parse(overview.contents[0].text).status, 'ok');

  // The board-reading tools: a board as structure and as a picture; the
  // host grants no Waiting Room.
  const board = await call(client, 'quorvel_get_board', { board_id: 'Warm posters' });
  assert.equal(board.structuredContent.status, 'ok', JSON.stringify(board.structuredContent));
  assert.equal(board.structuredContent.elements.length, 6);
  const render = await call(client, 'quorvel_render_board', { board_id: board.structuredContent.board_id, max_edge: 512 });
  assert.equal(render.structuredContent.status, 'ok', JSON.stringify(render.structuredContent));
  const picture = render.content.find((c) => c.type === 'image');
  writeFileSync(path.join(output, 'render-0.jpg'), Buffer.from(picture.data, 'base64'));
  const waiting = await call(client, 'quorvel_list_waiting_room', {});
  assert.equal(waiting.structuredContent.status, 'ACCESS_DENIED', JSON.stringify(waiting.structuredContent));
  const changes = await call(client, 'quorvel_get_changes', {});
  assert.equal(changes.structuredContent.status, 'ok', JSON.stringify(changes.structuredContent));
  await call(client, 'quorvel_get_board', { board_id: marker });
  await call(client, 'quorvel_render_board', { board_id: marker });

  // Paths that would reach the board behind the link if it were granted.
  for (const args of [{ query: marker }, { query: '' }, { query: 'warm poster' }]) {
    let page = await call(client, 'quorvel_find_references', { scope_type: 'workspace', scope_id: 'qa-workspace', limit: 2, ...args });
    while (page.structuredContent.next_cursor)
      page = await call(client, 'quorvel_find_references', { cursor: page.structuredContent.next_cursor });
  }
  await call(client, 'quorvel_get_design_context', { intent: `${marker} posters` });
  await call(client, 'quorvel_resolve_reference_context', { scope_type: 'board', scope_name: marker });
  await client.close();

  const inspector = path.join(here, '..', '..', '..', 'mcp', 'node_modules', '.bin', 'mcp-inspector');
  const cli = await new Promise((resolve, reject) =>
    execFile(inspector, ['--cli', quorvel, '--mcp', '--bridge', box.socket, '--method', 'tools/call',
      '--tool-name', 'quorvel_find_references', '--tool-arg', 'scope_type=workspace', '--tool-arg', 'scope_id=qa-workspace',
      '--tool-arg', 'query=poster'], { env: box.env, timeout: 60000 },
    (error, stdout, stderr) => (error ? reject(new Error(stderr || error.message)) : resolve(stdout))));
  replies.push(cli);
  const found = JSON.parse(cli);
  assert.equal(found.structuredContent.status, 'ok', cli);
  assert.ok(found.structuredContent.references.length > 0);

  const leaks = replies.filter((text) => text.toLowerCase().includes(marker.toLowerCase())
    // the request's own words echoed back are no leak
    && !text.replaceAll(`"applied_query":"${marker}"`, '').replaceAll(`${marker} posters`, '').replaceAll(`"${marker}"`, '')
      .toLowerCase().includes(marker.toLowerCase()));
  assert.deepEqual(leaks, []);
  console.log(JSON.stringify({ images: images.length, chosen: chosen.length, replies: replies.length }));
} finally {
  host.child.kill('SIGTERM');
  await host.exited;
  box.cleanup();
}
