// search_people and get_person end to end: the official protocol client
// against the agent server mode on a generated fixture workspace. The client
// validates every structured answer against the published output schema.
// Usage: node people_tools.cjs <people_fixture executable> <node_modules directory>
'use strict';
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { createRequire } = require('node:module');

const [fixture, nodeModules] = process.argv.slice(2).map((p) => path.resolve(p));
const sdk = createRequire(path.join(nodeModules, 'noop.js'));
const { Client } = sdk('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = sdk('@modelcontextprotocol/sdk/client/stdio.js');

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'velk-people-tools-'));
const run = (...args) => execFileSync(fixture, [...args.slice(0, 1), home, ...args.slice(1)], { stdio: 'inherit' });

function errorOf(answer) {
  assert.equal(answer.isError, true, JSON.stringify(answer));
  return JSON.parse(answer.content[0].text);
}

async function call(client, name, args) {
  const answer = await client.callTool({ name, arguments: args });
  if (!answer.isError) assert.deepEqual(JSON.parse(answer.content[0].text), answer.structuredContent);
  return answer;
}

async function main() {
  run('build');
  const transport = new StdioClientTransport({
    command: fixture,
    args: ['serve', home],
    env: { HOME: home, PATH: process.env.PATH || '/usr/bin:/bin' },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'people-tools-check', version: '1.0.0' });
  await client.connect(transport);

  // Listing the tools hands their output schemas to the client, which then
  // validates every structured answer against them.
  const tools = await client.listTools();
  for (const name of ['search_people', 'get_person']) {
    const tool = tools.tools.find((t) => t.name === name);
    assert.ok(tool, `${name} is listed`);
    assert.equal(tool.inputSchema.additionalProperties, false);
    assert.ok(tool.outputSchema.required.includes('snapshot_token'));
  }

  // A name substring, case-insensitive.
  const byName = await call(client, 'search_people', { query: 'ANNA' });
  assert.deepEqual(byName.structuredContent.people.map((p) => p.name), ['Anna Petrova', 'anna-lisa']);
  assert.equal(byName.structuredContent.total, 2);

  // Browse, then the page behind the cursor.
  const first = await call(client, 'search_people', { limit: 2 });
  assert.equal(first.structuredContent.people.length, 2);
  assert.equal(first.structuredContent.people[0].name, 'Anna Petrova');
  assert.ok(first.structuredContent.next_cursor.startsWith('c1.'));
  const second = await call(client, 'search_people', { limit: 2, cursor: first.structuredContent.next_cursor });
  assert.equal(second.structuredContent.page, 1);
  const seen = new Set([...first.structuredContent.people, ...second.structuredContent.people].map((p) => p.person_id));
  assert.equal(seen.size, 4, 'pages do not overlap');

  // Compact rows carry a summary, full rows none.
  const compact = await call(client, 'search_people', { query: 'Anna Petrova', compact: true });
  assert.deepEqual(compact.structuredContent.people[0].summary, { headline: 'Engineer 0', strength: 0.9 });
  const full = await call(client, 'search_people', { query: 'Anna Petrova' });
  assert.equal(full.structuredContent.people[0].summary, undefined);

  // get_person on a returned id is the same person.
  const anna = byName.structuredContent.people[0];
  const person = await call(client, 'get_person', { person_id: anna.person_id });
  assert.equal(person.isError, false);
  assert.deepEqual(person.structuredContent.person, anna);
  assert.deepEqual(person.structuredContent.section_freshness.map((s) => s.section),
    ['names', 'relationship', 'profile', 'topics', 'recent', 'constraints']);
  assert.ok(Array.isArray(person.structuredContent.recent_messages));

  // Nothing secret-like, no link and no phone number leaves in a name.
  const ivan = await call(client, 'search_people', { query: 'Ivan' });
  const ivanPerson = await call(client, 'get_person', { person_id: ivan.structuredContent.people[0].person_id });
  for (const name of [ivan.structuredContent.people[0].name, ivanPerson.structuredContent.person.name]) {
    assert.ok(name.startsWith('Ivan'), name);
    for (const leaked of ['token=abc', 'abc', 'evil.example', 'https', '912', '345-67-89']) {
      assert.ok(!name.includes(leaked), `${leaked} in ${name}`);
    }
  }

  // A change of the workspace between pages: the cursor is stale, the
  // snapshot token no longer matches.
  run('add-fact');
  assert.equal(errorOf(await call(client, 'search_people', { limit: 2, cursor: first.structuredContent.next_cursor })).code,
    'stale_cursor');
  assert.equal(errorOf(await call(client, 'search_people', { expected_snapshot: first.structuredContent.snapshot_token })).code,
    'snapshot_changed');

  // Arguments outside the schema, then access switched off.
  assert.equal(errorOf(await call(client, 'get_person', { person_id: anna.person_id, extra: 1 })).message,
    'Invalid tool arguments.');
  run('access', 'off');
  assert.equal(errorOf(await call(client, 'search_people', {})).code, 'access_disabled');
  assert.equal(errorOf(await call(client, 'get_person', { person_id: anna.person_id })).code, 'access_disabled');

  await client.close();
}

main()
  .then(() => fs.rmSync(home, { recursive: true, force: true }))
  .catch((err) => {
    console.error(err);
    fs.rmSync(home, { recursive: true, force: true });
    process.exit(1);
  });
