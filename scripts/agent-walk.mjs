// The agent session of the headless walk: starts `velk mcp` and speaks the
// Model Context Protocol to it over standard input and output, one line per
// message, the way an agent application does.
//
//   node scripts/agent-walk.mjs <velk> <name>
//
// Steps: initialize, tools/list, search_people for <name>, get_person for the
// first person found. One line per step as scripts/run-walk prints them; a
// failure prints its error code and exits 1.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

const [velk, name] = process.argv.slice(2);
const say = (step, text) => console.log(`${step.padEnd(18)} ${text}`);
const server = spawn(velk, ["mcp"], { stdio: ["pipe", "pipe", "inherit"] });
const pending = new Map();
let nextId = 1;

function fail(step, code) {
  say(step, `FAILED  ${code}`);
  server.kill();
  process.exit(1);
}

createInterface({ input: server.stdout }).on("line", (line) => {
  let message;
  try {
    message = JSON.parse(line);
  } catch (_) {
    return;
  }
  const waiter = pending.get(message.id);
  if (waiter) {
    pending.delete(message.id);
    waiter(message);
  }
});
server.on("exit", (code) => {
  for (const waiter of pending.values()) waiter({ error: { code: `server_exited_${code}` } });
  pending.clear();
});

function request(method, params) {
  const id = nextId++;
  return new Promise((resolve) => {
    pending.set(id, resolve);
    server.stdin.write(`${JSON.stringify({ jsonrpc: "2.0", id, method, params })}\n`);
  });
}

// The answer of a tool: its structured content, else its first text as JSON.
async function callTool(step, tool, args) {
  const reply = await request("tools/call", { name: tool, arguments: args });
  if (reply.error) fail(step, reply.error.data?.code || reply.error.code);
  const result = reply.result || {};
  let body = result.structuredContent;
  if (body === undefined) {
    try {
      body = JSON.parse((result.content || []).find((c) => c.type === "text")?.text ?? "null");
    } catch (_) {
      body = null;
    }
  }
  if (result.isError) fail(step, body?.code || body?.error?.code || "tool_error");
  return body;
}

// The first value of `key` anywhere in a JSON value.
function first(value, key) {
  if (!value || typeof value !== "object") return undefined;
  if (Object.prototype.hasOwnProperty.call(value, key)) return value[key];
  for (const inner of Object.values(value)) {
    const found = first(inner, key);
    if (found !== undefined) return found;
  }
  return undefined;
}

const timer = setTimeout(() => fail("agent", "timeout"), 120_000);
const init = await request("initialize", {
  protocolVersion: "2025-06-18",
  capabilities: {},
  clientInfo: { name: "velk-walk", version: "1" },
});
if (init.error) fail("agent initialize", init.error.data?.code || init.error.code);
server.stdin.write(`${JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" })}\n`);
say("agent initialize", `ok  ${init.result?.serverInfo?.name ?? "?"} ${init.result?.serverInfo?.version ?? ""}`.trimEnd());

const tools = await request("tools/list", {});
if (tools.error) fail("agent tools/list", tools.error.data?.code || tools.error.code);
const names = (tools.result?.tools || []).map((t) => t.name);
say("agent tools/list", `ok  ${names.length} tools`);
for (const needed of ["search_people", "get_person"]) {
  if (!names.includes(needed)) fail("agent tools/list", `tool_missing_${needed}`);
}

const found = await callTool("agent search", "search_people", { query: name });
const people = first(found, "people") || first(found, "results") || [];
const personId = first(people, "person_id");
say("agent search", `ok  "${name}": ${people.map((p) => p.name ?? p.display_name ?? p.person_id).join(", ") || "nobody"}`);
if (!personId) fail("agent get_person", "not_found");

const person = await callTool("agent get_person", "get_person", { person_id: personId });
say("agent get_person", `ok  ${first(person, "name") ?? first(person, "display_name") ?? personId}`);
clearTimeout(timer);
server.stdin.end();
server.on("exit", () => process.exit(0));
setTimeout(() => {
  server.kill();
  process.exit(0);
}, 5000).unref();
