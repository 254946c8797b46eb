// The official MCP SDK's streamable HTTP client against a real daemon's /mcp,
// with the daemon token as a bearer header: the handshake, the lists, tool
// calls, a session that expires (`--session-timeout 1`) and one ended with
// DELETE. The daemon runs in a temporary data directory and is stopped after.
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport, StreamableHTTPError } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { startDaemon, stopDaemon } from './zelvane.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let scratch;
let daemon;
let endpoint;
let url;

before(async () => {
  scratch = mkdtempSync(path.join(os.tmpdir(), 'zelvane-daemon-http-'));
  ({ child: daemon, endpoint } = await startDaemon(path.join(scratch, 'data'),
    ['--idle-timeout', '0', '--session-timeout', '1']));
  url = new URL(`http://127.0.0.1:${endpoint.port}/mcp`);
});

after(async () => {
  await stopDaemon(daemon);
  rmSync(scratch, { recursive: true, force: true });
});

function transport(token = endpoint.token) {
  return new StreamableHTTPClientTransport(url, { requestInit: { headers: { Authorization: `Bearer ${token}` } } });
}

async function connect(name) {
  const t = transport();
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(t);
  return { client, t };
}

const rejectsWithStatus = (promise, status) => assert.rejects(promise, (e) => {
  assert.ok(e instanceof StreamableHTTPError, String(e));
  assert.equal(e.code, status);
  return true;
});

test('initialize, list and call through the SDK, then end the session with DELETE', async () => {
  const { client, t } = await connect('sdk-http');
  assert.equal(client.getServerVersion().name, 'zelvane');
  assert.match(t.sessionId, /^[0-9a-f]{64}$/);

  const { tools } = await client.listTools();
  assert.equal(tools[0].name, 'zelvane_put');
  assert.ok(tools.some((tool) => tool.name === 'zelvane_get'));
  const { prompts } = await client.listPrompts();
  assert.ok(prompts.length > 0);

  const put = await client.callTool({ name: 'zelvane_put', arguments: { key: 'sdk:key', value: 'from the SDK' } });
  assert.equal(put.isError, false, JSON.stringify(put));
  const got = await client.callTool({ name: 'zelvane_get', arguments: { key: 'sdk:key' } });
  assert.equal(got.isError, false, JSON.stringify(got));
  assert.equal(got.structuredContent.value, 'from the SDK');
  assert.deepEqual(await client.ping(), {});

  const session = t.sessionId;
  await t.terminateSession();  // DELETE /mcp with the session id
  assert.equal(t.sessionId, undefined);
  // The session is gone: a request that still names it gets 404.
  const stale = new StreamableHTTPClientTransport(url, {
    sessionId: session, requestInit: { headers: { Authorization: `Bearer ${endpoint.token}` } },
  });
  await rejectsWithStatus(stale.send({ jsonrpc: '2.0', id: 9, method: 'ping' }), 404);
  await client.close();
});

test('a session with no request for longer than --session-timeout is forgotten', async () => {
  const { client } = await connect('sdk-expiry');
  for (let i = 0; i < 3; ++i) {  // each request keeps it a second longer
    await sleep(500);
    assert.deepEqual(await client.ping(), {});
  }
  await sleep(2200);
  await rejectsWithStatus(client.ping(), 404);
  await client.close();
});

test('eight SDK sessions at once, each writing and reading back its own keys', async () => {
  const clients = await Promise.all([...Array(8).keys()].map((n) => connect(`sdk-${n}`)));
  assert.equal(new Set(clients.map(({ t }) => t.sessionId)).size, 8);
  await Promise.all(clients.map(async ({ client }, n) => {
    for (let i = 0; i < 25; ++i) {
      const put = await client.callTool({ name: 'zelvane_put', arguments: { key: `sdk:${n}:${i}`, value: `${n}/${i}` } });
      assert.equal(put.isError, false, JSON.stringify(put));
    }
  }));
  for (const [n, { client }] of clients.entries()) {
    const got = await client.callTool({ name: 'zelvane_get', arguments: { key: `sdk:${7 - n}:24` } });
    assert.equal(got.structuredContent.value, `${7 - n}/24`);
    await client.close();
  }
});

test('without the daemon token, or with the read token, the SDK gets 401', async () => {
  for (const token of ['0'.repeat(64), endpoint.read_token]) {
    const client = new Client({ name: 'sdk-refused', version: '1.0.0' });
    await rejectsWithStatus(client.connect(transport(token)), 401);
  }
});
