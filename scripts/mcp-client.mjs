// A minimal client of the agent server for the walk and the e2e checks: starts
// `velk mcp`, sends one JSON-RPC message per line on its standard input and
// matches the answers on standard output by id, as an agent application does.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

// The error code of a protocol error or of a failed tool answer.
export class McpError extends Error {
  constructor(code) {
    super(String(code));
    this.code = String(code);
  }
}

// The first value of `key` anywhere in a JSON value.
export function first(value, key) {
  if (!value || typeof value !== "object") return undefined;
  if (Object.prototype.hasOwnProperty.call(value, key)) return value[key];
  for (const inner of Object.values(value)) {
    const found = first(inner, key);
    if (found !== undefined) return found;
  }
  return undefined;
}

export function startServer(velk) {
  const server = spawn(velk, ["mcp"], { stdio: ["pipe", "pipe", "inherit"] });
  const pending = new Map();
  let nextId = 1;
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
  const send = (message) => server.stdin.write(`${JSON.stringify({ jsonrpc: "2.0", ...message })}\n`);

  // The result of a request; a protocol error throws its code.
  async function request(method, params) {
    const id = nextId++;
    const reply = await new Promise((resolve) => {
      pending.set(id, resolve);
      send({ id, method, params });
    });
    if (reply.error) throw new McpError(reply.error.data?.code || reply.error.code);
    return reply.result || {};
  }

  return {
    async initialize() {
      const result = await request("initialize", {
        protocolVersion: "2025-06-18",
        capabilities: {},
        clientInfo: { name: "velk-walk", version: "1" },
      });
      send({ method: "notifications/initialized" });
      return result;
    },
    async toolNames() {
      return ((await request("tools/list", {})).tools || []).map((t) => t.name);
    },
    // A tool's answer: its structured content, else its first text as JSON.
    // A tool error throws its code.
    async call(tool, args) {
      const result = await request("tools/call", { name: tool, arguments: args });
      let body = result.structuredContent;
      if (body === undefined) {
        try {
          body = JSON.parse((result.content || []).find((c) => c.type === "text")?.text ?? "null");
        } catch (_) {
          body = null;
        }
      }
      if (result.isError) throw new McpError(body?.code || body?.error?.code || "tool_error");
      return body;
    },
    close() {
      server.stdin.end();
      const timer = setTimeout(() => server.kill(), 5000);
      return new Promise((resolve) =>
        server.on("exit", () => {
          clearTimeout(timer);
          resolve();
        }),
      );
    },
    kill: () => server.kill(),
  };
}

// The people of a search_people answer and a person's name.
export const peopleOf = (answer) => first(answer, "people") || first(answer, "results") || [];
export const nameOf = (person) => first(person, "name") ?? first(person, "display_name");
