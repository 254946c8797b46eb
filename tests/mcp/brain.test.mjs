// The Brain's JSON routes of a real daemon while official MCP SDK clients
// work on it over /mcp: connected clients in the summary and the graph,
// writers and claims as graph edges, and a claim whose holder went away as
// an attention item. The daemon runs in a temporary data directory and is
// stopped after.
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { startDaemon, stopDaemon } from './zelvane.mjs';

let scratch;
let daemon;
let endpoint;

before(async () => {
  scratch = mkdtempSync(path.join(os.tmpdir(), 'zelvane-brain-'));
  ({ child: daemon, endpoint } = await startDaemon(path.join(scratch, 'data'), ['--idle-timeout', '0']));
});

after(async () => {
  await stopDaemon(daemon);
  rmSync(scratch, { recursive: true, force: true });
});

async function connect(name, namespace) {
  const t = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${endpoint.port}/mcp`),
    { requestInit: { headers: { Authorization: `Bearer ${endpoint.token}` } } });
  const client = new Client({ name, version: '1.0.0' },
    { capabilities: { experimental: { 'zelvane/session': { namespace } } } });
  await client.connect(t);
  return { client, t };
}

async function must(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, JSON.stringify(result.structuredContent));
  return result.structuredContent;
}

async function brain(route, query = {}) {
  const url = new URL(`http://127.0.0.1:${endpoint.port}/brain/${route}`);
  for (const [k, v] of Object.entries(query)) url.searchParams.set(k, v);
  const res = await fetch(url, { headers: { Authorization: `Bearer ${endpoint.read_token}` } });
  assert.equal(res.status, 200, await res.clone().text());
  assert.equal(res.headers.get('content-type'), 'application/json');
  return res.json();
}

test('clients, writers, claims and a holder that left', async () => {
  const first = await connect('brain-first', 'shop');
  const second = await connect('brain-second', 'docs');
  await must(first.client, 'zelvane_put', { key: 'shop:decision:db', value: 'use postgres' });
  await must(second.client, 'zelvane_put', { key: 'docs:note:x', value: 'hello' });
  await must(first.client, 'zelvane_task', { action: 'add', id: 'pay', title: 'Payment retry' });
  await must(first.client, 'zelvane_task', { action: 'claim', id: 'pay', lease_seconds: 600 });

  const summary = await brain('summary');
  assert.equal(summary.namespace, 'shop');  // the client that connected first
  assert.deepEqual(summary.clients, [{ client: 'brain-first', namespace: 'shop' },
    { client: 'brain-second', namespace: 'docs' }]);
  assert.deepEqual(summary.namespaces, ['docs', 'shop']);
  assert.equal(summary.tasks[0].held_by, 'brain-first');

  const graph = await brain('graph', { ns: 'shop' });
  const ids = graph.nodes.map((n) => n[0]);
  const node = (id) => graph.nodes[ids.indexOf(id)];
  assert.equal(node('agent:brain-first')[6], 'connected');
  assert.equal(node('agent:brain-second')[6], 'connected');
  assert.equal(node('shop:task:pay')[6], 'claimed');
  const edge = (a, b, kind) => graph.edges.some((e) => ids[e[0]] === a && ids[e[1]] === b && e[2] === kind);
  assert.ok(edge('agent:brain-first', 'shop:decision:db', 'wrote'));
  assert.ok(edge('agent:brain-first', 'shop:task:pay', 'holds'));

  assert.deepEqual((await brain('attention', { ns: 'shop' })).attention, []);
  await first.t.terminateSession();
  await first.client.close();
  const attention = (await brain('attention', { ns: 'shop' })).attention;
  assert.equal(attention.length, 1);
  assert.equal(attention[0].kind, 'stuck_claim');
  assert.match(attention[0].detail, /^task:pay held by brain-first · lease ends in \d+ s$/);
  assert.equal((await brain('summary')).namespace, 'docs');
  await second.client.close();
});
