// The agent session of the headless walk: initialize, tools/list,
// search_people for <name>, get_person for the first person found, over
// `velk mcp`'s standard input. One line per step as scripts/run-walk prints
// them; a failing step prints its error code and exits 1.
//
//   node scripts/agent-walk.mjs <velk> <name>
import { McpError, first, nameOf, peopleOf, startServer } from "./mcp-client.mjs";

const [velk, name] = process.argv.slice(2);
const say = (step, text) => console.log(`${step.padEnd(18)} ${text}`);
const server = startServer(velk);
let step = "agent initialize";
const timer = setTimeout(() => {
  say(step, "FAILED  timeout");
  server.kill();
  process.exit(1);
}, 120_000);

try {
  const init = await server.initialize();
  say(step, `ok  ${init.serverInfo?.name ?? "?"} ${init.serverInfo?.version ?? ""}`.trimEnd());
  step = "agent tools/list";
  const names = await server.toolNames();
  for (const needed of ["search_people", "get_person"]) {
    if (!names.includes(needed)) throw new McpError(`tool_missing_${needed}`);
  }
  say(step, `ok  ${names.length} tools`);
  step = "agent search";
  const people = peopleOf(await server.call("search_people", { query: name }));
  say(step, `ok  "${name}": ${people.map((p) => nameOf(p) ?? first(p, "person_id")).join(", ") || "nobody"}`);
  step = "agent get_person";
  const personId = first(people, "person_id");
  if (!personId) throw new McpError("not_found");
  const person = await server.call("get_person", { person_id: personId });
  say(step, `ok  ${nameOf(person) ?? personId}`);
} catch (error) {
  say(step, `FAILED  ${error instanceof McpError ? error.code : error.message}`);
  server.kill();
  process.exit(1);
}
clearTimeout(timer);
await server.close();
