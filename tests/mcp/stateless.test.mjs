// Clients of the handshake-free revision (2026-07-28) as the real agents
// speak it, over raw JSON lines and raw HTTP: results carry `resultType` and
// the caching hints on every transport (`mcp --ephemeral`, the daemon's /mcp,
// the stdio proxy) and nothing of the kind under older revisions; the proxy
// serves a client that never sends `initialize`, through the daemon, ends
// normally whenever such a client leaves, and credits its writes to the
// client its requests name.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { daemonPids, removeDir, stopDaemon, tempDir } from './daemons.mjs';
import {
  byId, initializeLine, initializedLine, lineClient, rawSession, requestLine, serverArgs, startDaemon,
  statelessMeta, stopDaemon as stopServe,
} from './zelvane.mjs';

const metaOf = (client) => ({ ...statelessMeta, 'io.modelcontextprotocol/clientInfo': { name: client, version: '2.1.351' } });
const ADDED = ['resultType', 'ttlMs', 'cacheScope'];
const LISTS = { ttlMs: 3600000, cacheScope: 'public' };

// Each method of the revision, its parameters, and the members it must add.
const METHODS = [
  ['server/discover', {}, { ttlMs: 0, cacheScope: 'private' }],
  ['tools/list', {}, LISTS],
  ['prompts/list', {}, LISTS],
  ['resources/list', {}, LISTS],
  ['resources/templates/list', {}, LISTS],
  ['prompts/get', { name: 'resume' }, {}],
  ['completion/complete', { ref: { type: 'ref/prompt', name: 'resume' }, argument: { name: 'a', value: '' } }, {}],
];

function checkMarked(answers, label) {
  METHODS.forEach(([method, , hints], i) => {
    const result = byId(answers, `s${i}`)?.result;
    assert.ok(result, `${label} ${method}: ${JSON.stringify(byId(answers, `s${i}`))}`);
    assert.equal(result.resultType, 'complete', `${label} ${method}`);
    const expected = Object.keys(hints).length ? ADDED : ['resultType'];
    assert.deepEqual(Object.keys(result).slice(-expected.length), expected, `${label} ${method}`);
    for (const [key, value] of Object.entries(hints)) assert.equal(result[key], value, `${label} ${method} ${key}`);
  });
}

function checkUnmarked(answers, label) {
  for (const answer of answers) {
    for (const key of ADDED) assert.equal(answer.result?.[key], undefined, `${label}: ${JSON.stringify(answer)}`);
  }
}

const statelessLines = () => METHODS.map(([method, params], i) => requestLine(`s${i}`, method, { ...params, _meta: statelessMeta }));
const classicLines = () => [initializeLine(1), initializedLine,
  ...METHODS.slice(1).map(([method, params], i) => requestLine(`c${i}`, method, params))];

let dataDir;
let project;

before(() => {
  dataDir = tempDir('zelvane-stateless-data-');
  project = tempDir('zelvane-stateless-project-');
});

after(() => {
  stopDaemon(dataDir);
  removeDir(dataDir);
  removeDir(project);
});

const proxyArgs = () => ['mcp', '--namespace', 'web-app', '--data-dir', dataDir];

test('stdio: results under 2026-07-28 carry their type and hints, older ones do not', async () => {
  for (const [label, args] of [['in process', serverArgs()], ['proxy', proxyArgs()]]) {
    const stateless = await rawSession(statelessLines(), { args });
    assert.equal(stateless.code, 0, `${label}: ${stateless.stderr}`);
    checkMarked(stateless.answers, label);
    const classic = await rawSession(classicLines(), { args });
    assert.equal(classic.code, 0, `${label}: ${classic.stderr}`);
    assert.equal(classic.answers.length, METHODS.length);
    checkUnmarked(classic.answers, label);
  }
  // None of that needed the daemon.
  assert.deepEqual(daemonPids(dataDir), []);
});

test('a client that leaves after discovery, once or twice, ends the session normally', async () => {
  const discover = (id) => requestLine(id, 'server/discover', { _meta: statelessMeta });
  for (const args of [serverArgs(), proxyArgs()]) {
    const once = await rawSession([discover(1)], { args });
    assert.equal(once.code, 0, once.stderr);
    const twice = await rawSession([discover(1), discover(2)], { args });
    assert.equal(twice.code, 0, twice.stderr);
    assert.deepEqual(byId(twice.answers, 2).result, byId(twice.answers, 1).result);
    assert.deepEqual(byId(twice.answers, 1).result, byId(once.answers, 1).result);
  }
  // An agent that said nothing at all still never started the session.
  const silent = await rawSession([], { args: proxyArgs() });
  assert.equal(silent.code, 1);
  assert.match(silent.stderr, /zelvane: cannot start the MCP proxy: connection closed: initialize request\n$/);
});

// A put and a get through the proxy after `opening`, as `client`.
async function putAndGet(opening, client, key) {
  const agent = lineClient(proxyArgs(), { cwd: project });
  const meta = opening === 'stateless' ? { _meta: metaOf(client) } : {};
  if (opening === 'stateless') {
    assert.ok((await agent.ask(1, 'server/discover', meta)).result.supportedVersions);
  } else {
    agent.send(initializeLine(1, { clientInfo: { name: client, version: '1' } }));
    agent.send(initializedLine);
  }
  const put = await agent.ask(2, 'tools/call', { name: 'zelvane_put', arguments: { key, value: 'postgres' }, ...meta });
  assert.equal(put.result?.isError, false, JSON.stringify(put));
  const got = await agent.ask(3, 'tools/call', { name: 'zelvane_get', arguments: { key }, ...meta });
  const ended = await agent.end();
  assert.equal(ended.code, 0, ended.stderr);
  return { put: put.result, got: got.result };
}

test('through the proxy a client without initialize is served by the daemon and credited', async () => {
  const cases = [
    ['stateless', 'claude-code', 'web-app:decision:db'],
    ['classic', 'claude-code', 'web-app:decision:cache'],
    ['stateless', 'codex-mcp-client', 'web-app:decision:queue'],
  ];
  for (const [opening, client, key] of cases) {
    const { put, got } = await putAndGet(opening, client, key);
    assert.equal(got.structuredContent.value, 'postgres', `${opening} ${client}`);
    assert.equal(got.structuredContent.written_by, client, `${opening} ${client}`);
    assert.equal(put.resultType, opening === 'stateless' ? 'complete' : undefined, `${opening} ${client}`);
    assert.equal(put.ttlMs, undefined);
  }
  assert.equal(daemonPids(dataDir).length, 1);
});

test('bad input from a 2026-07-28 client through the proxy: clear errors, nothing lost', async () => {
  const agent = lineClient(proxyArgs(), { cwd: project });
  const badMeta = [
    [{ ...statelessMeta, 'io.modelcontextprotocol/protocolVersion': 20260728 }, 'io.modelcontextprotocol/protocolVersion'],
    [{ ...statelessMeta, 'io.modelcontextprotocol/clientInfo': 'claude-code' }, 'io.modelcontextprotocol/clientInfo'],
    [{ ...statelessMeta, 'io.modelcontextprotocol/clientInfo': { name: 3 } }, 'io.modelcontextprotocol/clientInfo'],
    [{ ...statelessMeta, 'io.modelcontextprotocol/clientCapabilities': [] }, 'io.modelcontextprotocol/clientCapabilities'],
  ];
  for (const [i, [meta, field]] of badMeta.entries()) {
    const answer = await agent.ask(`bad${i}`, 'tools/call',
      { name: 'zelvane_put', arguments: { key: 'web-app:note:bad', value: 'lost?' }, _meta: meta });
    assert.equal(answer.error?.code, -32602, JSON.stringify(answer));
    assert.equal(answer.error.message, `request _meta is missing or has malformed required fields: ${field}`);
  }
  // The session goes on: a good request is served, and the refused ones wrote nothing.
  const got = await agent.ask('good', 'tools/call',
    { name: 'zelvane_get', arguments: { key: 'web-app:note:bad' }, _meta: metaOf('claude-code') });
  assert.equal(got.result.structuredContent.found, false, JSON.stringify(got.result));
  const ended = await agent.end();
  assert.equal(ended.code, 0, ended.stderr);
});

test('a session that mixes revisions answers each request under the one it names', async () => {
  const agent = lineClient(proxyArgs(), { cwd: project });
  agent.send(initializeLine(1, { protocolVersion: '2025-06-18', clientInfo: { name: 'gemini-cli', version: '1' } }));
  const key = 'web-app:decision:mixed';
  const put = await agent.ask(2, 'tools/call',
    { name: 'zelvane_put', arguments: { key, value: 'v' }, _meta: metaOf('claude-code') });
  assert.equal(put.result.resultType, 'complete');
  const listed = await agent.ask(3, 'tools/list', {});
  assert.deepEqual(Object.keys(listed.result), ['tools']);
  const got = await agent.ask(4, 'tools/call', { name: 'zelvane_get', arguments: { key } });
  assert.equal(got.result.resultType, undefined);
  // The session was named by its initialize: a request's own client does not rename it.
  assert.equal(got.result.structuredContent.written_by, 'gemini-cli');
  const ended = await agent.end();
  assert.equal(ended.code, 0, ended.stderr);
});

// A POST to the daemon's /mcp with its token and the given headers.
const postMcp = (endpoint, body, headers = {}) => fetch(`http://127.0.0.1:${endpoint.port}/mcp`, {
  method: 'POST',
  headers: {
    Authorization: `Bearer ${endpoint.token}`,
    'Content-Type': 'application/json',
    Accept: 'application/json, text/event-stream',
    ...headers,
  },
  body,
});

// The headers in which the revision's HTTP transport repeats the body.
function mirrorHeaders(method, params = {}) {
  const headers = { 'MCP-Protocol-Version': '2026-07-28', 'Mcp-Method': method };
  const name = method === 'resources/read' ? params.uri : params.name;
  if (['tools/call', 'prompts/get', 'resources/read'].includes(method) && typeof name === 'string') headers['Mcp-Name'] = name;
  return headers;
}

test("the daemon's /mcp: a stateless request needs no session, is marked and credited", async () => {
  const serveDir = path.join(project, 'serve-data');
  const { child, endpoint } = await startDaemon(serveDir, ['--idle-timeout', '0']);
  try {
    const post = async (id, method, params) => {
      const res = await postMcp(endpoint, requestLine(id, method, params), mirrorHeaders(method, params));
      assert.equal(res.status, 200);
      return res.json();
    };
    const answers = [];
    for (const [i, [method, params]] of METHODS.entries()) answers.push(await post(`s${i}`, method, { ...params, _meta: statelessMeta }));
    checkMarked(answers, 'daemon');
    const key = 'web-app:decision:http';
    const put = await post('p', 'tools/call', { name: 'zelvane_put', arguments: { key, value: 'v' }, _meta: metaOf('opencode') });
    assert.equal(put.result.isError, false, JSON.stringify(put));
    const got = await post('g', 'tools/call', { name: 'zelvane_get', arguments: { key }, _meta: metaOf('someone-else') });
    assert.equal(got.result.structuredContent.written_by, 'opencode');
    assert.equal(got.result.resultType, 'complete');
  } finally {
    await stopServe(child);
  }
});

test("the daemon's /mcp under 2026-07-28: headers checked against the body, 404 for unknown methods, ids kept", async () => {
  const serveDir = path.join(project, 'rules-data');
  const { child, endpoint } = await startDaemon(serveDir, ['--idle-timeout', '0']);
  const call = { name: 'zelvane_list', arguments: {}, _meta: statelessMeta };
  const { 'io.modelcontextprotocol/protocolVersion': _, ...metaWithoutVersion } = statelessMeta;
  const mirrored = (method, params) => mirrorHeaders(method, params);
  // [label, method, params, headers, status, error code (null: a result)]
  const cases = [
    ['served', 'tools/call', call, mirrored('tools/call', call), 200, null],
    ['names compared without the blanks around them', 'tools/call', call, { ...mirrored('tools/call', call), 'Mcp-Name': '  zelvane_list\t' }, 200, null],
    ['header names in any case', 'tools/list', { _meta: statelessMeta }, { 'mcp-protocol-version': '2026-07-28', 'MCP-METHOD': 'tools/list' }, 200, null],
    ['Mcp-Method missing', 'tools/list', { _meta: statelessMeta }, { 'MCP-Protocol-Version': '2026-07-28' }, 400, -32020],
    ['Mcp-Method of another method', 'tools/list', { _meta: statelessMeta }, mirrored('prompts/list'), 400, -32020],
    ['Mcp-Method in another case', 'tools/list', { _meta: statelessMeta }, mirrored('TOOLS/LIST'), 400, -32020],
    ['Mcp-Name missing', 'tools/call', call, mirrored('tools/call'), 400, -32020],
    ['Mcp-Name of another tool', 'tools/call', call, { ...mirrored('tools/call', call), 'Mcp-Name': 'zelvane_put' }, 400, -32020],
    ['Mcp-Name missing for a prompt', 'prompts/get', { name: 'resume', _meta: statelessMeta }, mirrored('prompts/get'), 400, -32020],
    ['the version header against _meta', 'server/discover', { _meta: { ...statelessMeta, 'io.modelcontextprotocol/protocolVersion': '2025-06-18' } }, mirrored('server/discover'), 400, -32020],
    ['an unsupported version header', 'server/discover', { _meta: statelessMeta }, { ...mirrored('server/discover'), 'MCP-Protocol-Version': 'v999.0.0' }, 400, -32022],
    ['no _meta', 'server/discover', {}, mirrored('server/discover'), 400, -32602],
    ['no _meta but the version header', 'tools/list', {}, mirrored('tools/list'), 400, -32602],
    ['_meta without its version', 'tools/list', { _meta: metaWithoutVersion }, mirrored('tools/list'), 400, -32602],
    ['_meta fields of the wrong type', 'tools/list', { _meta: { ...statelessMeta, 'io.modelcontextprotocol/clientCapabilities': [] } }, mirrored('tools/list'), 400, -32602],
    ['an unknown method', 'unknown/method', { _meta: statelessMeta }, mirrored('unknown/method'), 404, -32601],
    ['initialize, which the revision does not have', 'initialize', { _meta: statelessMeta }, mirrored('initialize'), 404, -32601],
    ['ping, which the revision does not have', 'ping', { _meta: statelessMeta }, mirrored('ping'), 404, -32601],
  ];
  try {
    for (const [i, [label, method, params, headers, status, code]] of cases.entries()) {
      const res = await postMcp(endpoint, requestLine(100 + i, method, params), headers);
      const body = await res.json();
      assert.equal(res.status, status, `${label}: ${JSON.stringify(body)}`);
      assert.equal(body.id, 100 + i, label);
      assert.equal(body.error?.code ?? null, code, `${label}: ${JSON.stringify(body)}`);
    }
    // Without a session and without anything that names the revision, the
    // older revisions' refusal stands, byte for byte.
    const old = await postMcp(endpoint, requestLine(1, 'tools/list', {}));
    assert.equal(old.status, 400);
    assert.equal(await old.text(), '{"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"Bad Request: Mcp-Session-Id header is required"}}');
  } finally {
    await stopServe(child);
  }
});
