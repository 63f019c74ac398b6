// Runs the agent server through the official protocol client and checks what
// a client sees, then feeds it bad lines directly and checks that every line
// on standard output is a JSON-RPC 2.0 message.
// Usage: node official_client.cjs <velk executable> <node_modules directory>
'use strict';
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { createRequire } = require('node:module');

const [velk, nodeModules] = process.argv.slice(2).map((p) => path.resolve(p));
const sdk = createRequire(path.join(nodeModules, 'noop.js'));
const { Client } = sdk('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = sdk('@modelcontextprotocol/sdk/client/stdio.js');

function freshHome() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'velk-mcp-conformance-'));
}

async function officialClientPass(home) {
  const transport = new StdioClientTransport({
    command: velk,
    args: ['mcp'],
    env: { HOME: home, PATH: process.env.PATH || '/usr/bin:/bin' },
    stderr: 'pipe',
  });
  let negotiated;
  transport.setProtocolVersion = (version) => {
    negotiated = version;
  };
  const client = new Client({ name: 'conformance-check', version: '1.0.0' });
  await client.connect(transport);
  assert.equal(negotiated, '2025-11-25');
  const info = client.getServerVersion();
  assert.deepEqual(info, { name: 'velk', title: 'VELK', version: '0.5.4' });
  const instructions = client.getInstructions();
  assert.ok(instructions.startsWith("Read access to the owner's local VELK workspace."));
  assert.ok(instructions.includes('Change data only through propose_changes'));
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });

  const tools = await client.listTools();
  const status = tools.tools.find((t) => t.name === 'get_velk_status');
  assert.ok(status, 'get_velk_status is listed');
  assert.deepEqual(status.inputSchema, { type: 'object', additionalProperties: false });

  // The client validates the structured content against the output schema.
  const answer = await client.callTool({ name: 'get_velk_status', arguments: {} });
  assert.equal(answer.isError, false);
  assert.equal(answer.structuredContent.workspace, 'absent');
  assert.equal(answer.structuredContent.compatibility, 'unknown');
  assert.equal(answer.structuredContent.access_enabled, null);
  assert.deepEqual(JSON.parse(answer.content[0].text), answer.structuredContent);

  await assert.rejects(client.listPrompts(), (err) => err.code === -32601 && /prompts\/list/.test(err.message));

  const refused = await client.callTool({ name: 'get_velk_status', arguments: { unexpected: 1 } });
  assert.equal(refused.isError, true);
  assert.deepEqual(JSON.parse(refused.content[0].text), {
    code: 'invalid_argument',
    message: 'Invalid tool arguments.',
  });

  await client.close();
}

function rawPass(home) {
  return new Promise((resolve, reject) => {
    const child = spawn(velk, ['mcp'], { env: { HOME: home }, stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('error', reject);
    child.on('close', (code) => {
      try {
        assert.equal(code, 0);
        const lines = out.split('\n').filter((l) => l.length > 0);
        assert.ok(lines.length >= 4, `expected answers, got: ${out}`);
        for (const line of lines) {
          const msg = JSON.parse(line);
          assert.equal(msg.jsonrpc, '2.0', line);
          assert.ok('id' in msg, line);
          assert.ok(('result' in msg) !== ('error' in msg), line);
        }
        const invalid = lines.map((l) => JSON.parse(l)).filter((m) => m.error && m.error.code === -32600);
        assert.equal(invalid.length, 3, out);
        resolve();
      } catch (e) {
        reject(e);
      }
    });
    const deep = '['.repeat(65) + ']'.repeat(65);
    const lines = [
      '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"raw","version":"1"}}}',
      '{"jsonrpc":"2.0","method":"notifications/initialized"}',
      'this is not json',
      '{"jsonrpc":"1.0","id":2,"method":"ping"}',
      '{"no":"method"}',
      deep,
      '\uFEFF{"jsonrpc":"2.0","id":3,"method":"ping"}',
      '',
      '\r',
      '{"jsonrpc":"2.0","method":"vendor/whatever"}',
      '{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"get_velk_status","arguments":{}}}',
      '{"jsonrpc":"2.0","id":"5","method":"nothing/here"}',
    ];
    child.stdin.end(lines.join('\n') + '\n');
  });
}

(async () => {
  const home = freshHome();
  try {
    await officialClientPass(home);
    await rawPass(home);
    console.log('conformance: ok');
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
})().catch((err) => {
  console.error(err);
  process.exit(1);
});
