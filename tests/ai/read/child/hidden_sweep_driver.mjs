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
function withoutEchoes(result) {
  const copy = JSON.parse(JSON.stringify(result));
  const payload = copy.structuredContent ?? {};
  for (const key of ['applied_query', 'intent', 'keywords']) if (key in payload) payload[key] = '';
  for (const entry of payload.references ?? []) if (entry.status) entry.reference_id = '';
  copy.content = (copy.content ?? []).filter((c) => c.type !== 'text'); // the text repeats structuredContent
  return JSON.stringify(copy);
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

const mustFind = ['resolve board named', 'design context', 'find workspace marker', 'find project marker', 'find workspace browse',
  'inspect hidden alone', 'brief', 'resources'];
const report = { mode: config.mode, paths: 0, found: [] };
for (const [name, run] of Object.entries(paths)) {
  const text = (await run()).map(withoutEchoes).join('\n');
  report.paths++;
  if (config.mode === 'hidden') {
    for (const secret of config.forbidden)
      assert.ok(!text.toLowerCase().includes(secret.toLowerCase()),
        `${name} leaks ${secret}: ${text.slice(Math.max(0, text.toLowerCase().indexOf(secret.toLowerCase()) - 300), text.toLowerCase().indexOf(secret.toLowerCase()) + 200)}`);
  } else if (text.toLowerCase().includes(config.marker) || text.includes(config.hiddenBoardID)) {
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
