// Runs every read path through `quorvel --mcp` against the running
// application and checks the raw bytes of every reply for anything of the
// boards the user did not grant. Usage:
//   node hidden_sweep_driver.mjs <socket> <config.json>
// config: {mode: "hidden"|"control", marker, forbidden: [texts], hiddenTitle,
//          hiddenIDs: [reference ids], visibleBoardID, projectID}
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import { sdkClient } from '../../../mcp/support.mjs';

const [socket, configFile] = process.argv.slice(2);
const config = JSON.parse(readFileSync(configFile, 'utf8'));
const { client } = await sdkClient({ socket, env: { ...process.env } }, { name: 'sweep' });

// Blanks what only echoes the request's own words back.
function withoutEchoes(result, echoes = []) {
  const copy = JSON.parse(JSON.stringify(result));
  const payload = copy.structuredContent ?? {};
  for (const key of ['applied_query', 'intent', 'keywords']) if (key in payload) payload[key] = '';
  for (const entry of payload.references ?? []) if (entry.status) entry.reference_id = '';
  copy.content = (copy.content ?? []).filter((c) => c.type !== 'text'); // the text repeats structuredContent
  let text = JSON.stringify(copy);
  for (const echo of echoes) text = text.split(echo).join('');
  return text;
}

// The strings of a call's own arguments that are long enough to be ids or
// titles: a reply that repeats them back only echoes the request.
function argumentStrings(value, out = []) {
  if (typeof value === 'string') {
    if (value.length >= 8) out.push(value);
  } else if (Array.isArray(value)) {
    for (const item of value) argumentStrings(item, out);
  } else if (value && typeof value === 'object') {
    for (const item of Object.values(value)) argumentStrings(item, out);
  }
  return out;
}

async function call(name, args) {
  return client.callTool({ name, arguments: args });
}
async function pages(name, args) {
  const out = [await call(name, args)];
  for (let guard = 0; guard < 100 && out.at(-1).structuredContent?.next_cursor; ++guard)
    out.push(await call(name, { cursor: out.at(-1).structuredContent.next_cursor }));
  return out;
}

const workspace = (await call('quorvel_resolve_reference_context', { scope_type: 'workspace' })).structuredContent.scopes[0];
const scopes = [
  { scope_type: 'workspace', scope_id: workspace.scope_id },
  { scope_type: 'project', scope_id: config.projectID },
];
const paths = {};
for (const type of ['selection', 'board', 'project', 'workspace'])
  paths[`resolve ${type} named`] = () => pages('quorvel_resolve_reference_context', { scope_type: type, scope_name: config.hiddenTitle, limit: 1 });
paths['resolve board list'] = () => pages('quorvel_resolve_reference_context', { scope_type: 'board', limit: 1 });
paths['design context'] = async () => [await call('quorvel_get_design_context', { intent: `warm poster type from ${config.hiddenTitle} ${config.marker}` })];
for (const scope of scopes) {
  const searches = {
    browse: { query: '', limit: 1 },
    marker: { query: config.marker },
    misspelt: { query: config.marker.slice(0, -1) + 'x' },
    colour: { query: '', color_hex: config.colour },
    seed: { seed_reference_id: config.hiddenIDs[2] },
  };
  for (const [name, args] of Object.entries(searches)) paths[`find ${scope.scope_type} ${name}`] = () => pages('quorvel_find_references', { ...scope, ...args });
  for (const kind of ['image', 'link', 'note', 'palette', 'video', 'font'])
    paths[`find ${scope.scope_type} kind ${kind}`] = () => pages('quorvel_find_references', { ...scope, query: '', kinds: [kind] });
}
paths['inspect hidden alone'] = () => pages('quorvel_inspect_references', { reference_ids: config.hiddenIDs.slice(0, 4) });
paths['inspect mixed'] = async () => {
  const visible = (await call('quorvel_find_references', { scope_type: 'board', scope_id: config.visibleBoardID, query: '' })).structuredContent.references[0].reference_id;
  return pages('quorvel_inspect_references', { reference_ids: [config.hiddenIDs[1], visible] });
};
paths['brief'] = async () => [await call('quorvel_prepare_creation_brief', { reference_ids: [config.hiddenIDs[1]], user_brief: 'poster', request_key: `k-${Math.random()}` })];
paths['resources'] = async () => {
  const listed = await client.listResources();
  const reads = [];
  for (const id of [config.hiddenBoardID, config.projectID, workspace.scope_id]) {
    const read = await client.readResource({ uri: `quorvel://scope/${id}` });
    // The address asked for comes back with the contents: an echo.
    reads.push({ ...read, contents: read.contents.map((c) => ({ ...c, uri: '' })) });
  }
  return [{ structuredContent: {}, content: [{ type: 'resource', text: JSON.stringify(listed) }, ...reads.map((r) => ({ type: 'resource', text: JSON.stringify(r) }))] }];
};

// The changing and board-reading tools, aimed at the hidden board. The
// control run goes first and leaves change sets and a pending proposal on
// that board; the hidden run asks for them by id.
const changesetsFile = `${config.output}/control-changesets.json`;
const key = (name) => `${config.mode}-${name}-${Math.random()}`;
const asked = {};
function writing(name, tool, args) {
  asked[name] = args;
  paths[name] = async () => [await call(tool, args)];
}
writing('get_board by title', 'quorvel_get_board', { board_id: config.hiddenTitle });
writing('get_board by id', 'quorvel_get_board', { board_id: config.hiddenBoardID });
writing('get_board visible', 'quorvel_get_board', { board_id: config.visibleBoardID });
writing('render_board', 'quorvel_render_board', { board_id: config.hiddenBoardID, mark_ids: true, max_edge: 512 });
writing('list_waiting_room', 'quorvel_list_waiting_room', {});
writing('collect', 'quorvel_collect_from_url', { urls: ['https://203.0.113.10:9/poster.html'], include_thumbnails: true });
writing('create_board', 'quorvel_create_board', { title: `Sweep ${config.mode}`, project_id: config.projectID, request_key: key('create') });
writing('add_references to it', 'quorvel_add_references', { board_id: config.hiddenBoardID, items: [{ note_text: 'sweep note', section: 'Sweep' }], request_key: key('add') });
// In the control run the copy stays on the board it comes from.
writing('add_references copy', 'quorvel_add_references', { board_id: config.mode === 'control' ? config.hiddenBoardID : `Sweep ${config.mode}`,
  items: [{ existing_reference_id: config.hiddenIDs[1], section: 'Copies' }], request_key: key('copy') });
writing('arrange', 'quorvel_arrange_board', { board_id: config.hiddenBoardID, sections: [{ title: 'Sweep', reference_ids: config.hiddenIDs.slice(0, 3) }],
  scope: 'all', request_key: key('arrange') });
writing('update', 'quorvel_update_references', { updates: [{ reference_id: config.hiddenIDs[1], labels_add: ['sweep'] }], request_key: key('update') });
writing('annotate', 'quorvel_annotate_references', { annotations: [{ reference_id: config.hiddenIDs[2], body: 'sweep annotation', point_x: 0.5, point_y: 0.5 }],
  request_key: key('annotate') });
writing('remove', 'quorvel_remove_references', { reference_ids: [config.hiddenIDs[1]], request_key: key('remove') });
writing('file_waiting_room', 'quorvel_file_waiting_room', { mode: 'suggest', assignments: [{ reference_id: config.hiddenIDs[0], board_id: config.hiddenTitle }],
  request_key: key('file') });
paths['get_changes'] = async () => [await call('quorvel_get_changes', {})];
paths['get_changes and undo by id'] = async () => {
  const { existsSync, writeFileSync } = await import('node:fs');
  if (config.mode === 'control') {
    const listed = (await call('quorvel_get_changes', {})).structuredContent;
    const ids = {
      changesets: (listed.changesets ?? []).map((c) => c.changeset_id),
      proposals: (listed.pending_proposals ?? []).map((p) => p.proposal_id),
    };
    writeFileSync(changesetsFile, JSON.stringify(ids));
    return [{ structuredContent: listed, content: [] }];
  }
  assert.ok(existsSync(changesetsFile), 'the control run left no change sets');
  const ids = JSON.parse(readFileSync(changesetsFile, 'utf8'));
  const out = [];
  for (const id of ids.changesets) {
    out.push(await call('quorvel_get_changes', { changeset_id: id }));
    out.push(await call('quorvel_undo_changes', { changeset_id: id, request_key: key('undo') }));
  }
  for (const id of ids.proposals) out.push(await call('quorvel_get_changes', { proposal_id: id }));
  return out;
};

const mustFind = ['get_board by title', 'get_board by id', 'render_board', 'arrange', 'get_changes', 'get_changes and undo by id','resolve board named', 'design context', 'find workspace marker', 'find project marker', 'find workspace browse',
  'inspect hidden alone', 'brief', 'resources'];
const report = { mode: config.mode, paths: 0, found: [] };
for (const [name, run] of Object.entries(paths)) {
  const echoes = argumentStrings(asked[name] ?? {});
  const text = (await run()).map((result) => withoutEchoes(result, echoes)).join('\n');
  report.paths++;
  if (config.mode === 'hidden') {
    for (const secret of config.forbidden)
      assert.ok(!text.toLowerCase().includes(secret.toLowerCase()),
        `${name} leaks ${secret}: ${text.slice(Math.max(0, text.toLowerCase().indexOf(secret.toLowerCase()) - 300), text.toLowerCase().indexOf(secret.toLowerCase()) + 200)}`);
  } else if (text.toLowerCase().includes(config.marker) || text.includes(config.hiddenBoardID)
             || config.forbidden.some((secret) => text.toLowerCase().includes(secret.toLowerCase()))) {
    report.found.push(name);
  }
}
// The assistant's usual road on what it may read: resolve, design context,
// inspect, brief and the brief's resource; the thumbnails are kept.
if (config.mode === 'hidden') {
  const project = (await call('quorvel_resolve_reference_context', { scope_type: 'project', scope_name: 'project p' })).structuredContent;
  assert.equal(project.status, 'ok');
  const design = await call('quorvel_get_design_context', { intent: 'warm orange posters and type' });
  assert.equal(design.structuredContent.status, 'ok', JSON.stringify(design.structuredContent));
  const ids = [...new Set(design.structuredContent.clusters.flatMap((c) => c.members.map((m) => m.reference_id)))].slice(0, 4);
  const inspected = await call('quorvel_inspect_references', { reference_ids: ids, image_max_edge: 512 });
  assert.equal(inspected.structuredContent.status, 'ok');
  const brief = await call('quorvel_prepare_creation_brief', { reference_ids: ids, inspection_ids: [inspected.structuredContent.inspection_id],
    user_brief: 'A poster for a reading festival', request_key: 'festival-1' });
  assert.equal(brief.structuredContent.verified_against_inspection, true, JSON.stringify(brief.structuredContent));
  const read = await client.readResource({ uri: brief.structuredContent.resource_uri });
  assert.equal(JSON.parse(read.contents[0].text).brief_id, brief.structuredContent.brief_id);
  const { writeFileSync } = await import('node:fs');
  let n = 0;
  for (const result of [design, inspected])
    for (const image of result.content.filter((c) => c.type === 'image'))
      writeFileSync(`${config.output}/app-${n++}.jpg`, Buffer.from(image.data, 'base64'));
  report.thumbnails = n;
}
if (config.mode === 'control')
  for (const name of mustFind) assert.ok(report.found.includes(name), `the control run did not find the marker on ${name}`);
await client.close();
console.log(JSON.stringify(report));
