// What the SDK cannot send: raw JSON lines on the stdio transport of
// `zelvane mcp --ephemeral`, and how the command ends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  rawSession, byId, statelessMeta, initializeLine, initializedLine, requestLine, serverArgs,
} from './zelvane.mjs';

const SUPPORTED = ['2024-11-05', '2025-03-26', '2025-06-18', '2025-11-25', '2026-07-28'];

test('empty input: the handshake never started, status 1', async () => {
  const r = await rawSession([]);
  assert.equal(r.code, 1);
  assert.equal(r.stdout, '');
  assert.match(r.stderr,
    /\nzelvane: cannot start the MCP server: the input ended before an `initialize` request arrived\n$/);
});

test('a request other than initialize first ends the run with status 1', async () => {
  const r = await rawSession([requestLine(1, 'tools/list', {})]);
  assert.equal(r.code, 1);
  assert.match(r.stderr, /zelvane: cannot start the MCP server: expected an `initialize` request first, got the request `tools\/list`\n$/);
});

test('a normal session closed by the client ends with status 0', async () => {
  const r = await rawSession([initializeLine(1), initializedLine, requestLine(2, 'tools/list', {})]);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(byId(r.answers, 1).result.protocolVersion, '2025-11-25');
  assert.equal(byId(r.answers, 2).result.tools.length, 16);
});

test('server/discover before initialize, then the handshake goes on', async () => {
  const r = await rawSession([
    requestLine('d', 'server/discover', { _meta: statelessMeta }),
    requestLine('bare', 'server/discover', {}),
    initializeLine(1), initializedLine,
  ]);
  assert.equal(r.code, 0, r.stderr);
  const discovered = byId(r.answers, 'd').result;
  assert.deepEqual(Object.keys(discovered),
    ['supportedVersions', 'capabilities', 'serverInfo', 'instructions', 'resultType', 'ttlMs', 'cacheScope']);
  assert.deepEqual(discovered.supportedVersions, SUPPORTED);
  assert.deepEqual(discovered.capabilities, { prompts: {}, tools: {} });
  assert.equal(discovered.serverInfo.name, 'zelvane');
  assert.equal(byId(r.answers, 'bare').error.code, -32602);
  assert.match(byId(r.answers, 'bare').error.message, /^request _meta is missing or has malformed required fields: /);
  assert.ok(byId(r.answers, 1).result);
});

test('a stateless (2026-07-28) first request is served without a handshake', async () => {
  const r = await rawSession([
    requestLine(1, 'tools/list', { _meta: statelessMeta }),
    requestLine(2, 'prompts/list', { _meta: statelessMeta }),
    requestLine(3, 'ping', { _meta: statelessMeta }),
  ]);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(byId(r.answers, 1).result.tools.length, 16);
  assert.equal(byId(r.answers, 2).result.prompts.length, 5);
  assert.equal(byId(r.answers, 3).error.code, -32601);
});

test('an unsupported revision in _meta is refused with -32022 and the session goes on', async () => {
  const r = await rawSession([
    initializeLine(1), initializedLine,
    requestLine(2, 'tools/list', { _meta: { 'io.modelcontextprotocol/protocolVersion': '2099-01-01' } }),
    requestLine(3, 'ping'),
  ]);
  assert.equal(r.code, 0, r.stderr);
  assert.deepEqual(byId(r.answers, 2).error, {
    code: -32022, message: 'Unsupported protocol version', data: { requested: '2099-01-01', supported: SUPPORTED },
  });
  assert.deepEqual(byId(r.answers, 3).result, {});
});

test('garbage lines, batches and oversized lines are answered and serving goes on', async () => {
  const huge = JSON.stringify({ jsonrpc: '2.0', id: 99, method: 'ping', params: { pad: 'x'.repeat(5 * 1024 * 1024) } });
  const r = await rawSession([
    'this is not json',
    Buffer.from([0x7b, 0xff, 0xfe, 0x7d]).toString('latin1'),
    JSON.stringify([{ jsonrpc: '2.0', id: 5, method: 'ping' }]),
    huge,
    '',
    initializeLine(1), initializedLine,
    requestLine(2, 'ping'),
  ]);
  assert.equal(r.code, 0, r.stderr);
  const errors = r.answers.filter((a) => a.error && a.id === null).map((a) => a.error.code);
  assert.deepEqual(errors, [-32700, -32700, -32600, -32600]);
  assert.equal(byId(r.answers, 99), undefined);
  assert.deepEqual(byId(r.answers, 2).result, {});
});

test('initialize applies the zelvane/session capability member by member', async () => {
  const withNs = (ns, client) => initializeLine(1, {
    capabilities: { experimental: { 'zelvane/session': { namespace: ns, client } } },
  });
  const applied = await rawSession([withNs('shop', '  Agent One  '), initializedLine], { args: serverArgs('default') });
  assert.ok(byId(applied.answers, 1).result.instructions.includes("This session's project namespace is `shop`."));
  for (const bad of ['Web App', '-web', 5]) {
    const r = await rawSession([withNs(bad, 300), initializedLine], { args: serverArgs('default') });
    assert.equal(r.code, 0, r.stderr);
    assert.ok(byId(r.answers, 1).result.instructions.includes("This session's project namespace is `default`."), String(bad));
  }
});

test('discovery keeps the namespace of the start after initialize changed it', async () => {
  const r = await rawSession([
    initializeLine(1, { capabilities: { experimental: { 'zelvane/session': { namespace: 'shop' } } } }),
    initializedLine,
    requestLine(2, 'server/discover', { _meta: statelessMeta }),
  ]);
  assert.ok(byId(r.answers, 1).result.instructions.includes('`shop`'));
  assert.ok(byId(r.answers, 2).result.instructions.includes('`web-app`'));
});

test('initialize answers with the requested version only when it has a handshake', async () => {
  for (const [asked, answered] of [['2025-06-18', '2025-06-18'], ['2024-11-05', '2024-11-05'],
    ['2026-07-28', '2025-11-25'], ['2030-01-01', '2025-11-25'], ['draft', '2025-11-25']]) {
    const r = await rawSession([initializeLine(1, { protocolVersion: asked }), initializedLine]);
    assert.equal(byId(r.answers, 1).result.protocolVersion, answered, asked);
  }
});

test('tools/call without arguments runs the tool; requests are answered by id', async () => {
  const lines = [initializeLine(1), initializedLine];
  for (let i = 10; i < 40; i++) lines.push(requestLine(i, i % 2 ? 'tools/list' : 'tools/call', i % 2 ? {} : { name: 'zelvane_branches' }));
  const r = await rawSession(lines);
  assert.equal(r.code, 0, r.stderr);
  for (let i = 10; i < 40; i++) {
    const a = byId(r.answers, i);
    assert.ok(a, `answer ${i}`);
    if (i % 2) assert.equal(a.result.tools.length, 16);
    else assert.ok(Array.isArray(a.result.content), JSON.stringify(a));
  }
});

test('resources/list is empty and logging/setLevel is not a method', async () => {
  const r = await rawSession([initializeLine(1), initializedLine,
    requestLine(2, 'resources/list', {}), requestLine(3, 'logging/setLevel', { level: 'info' })]);
  assert.deepEqual(byId(r.answers, 2).result, { resources: [] });
  assert.deepEqual(byId(r.answers, 3).error, { code: -32601, message: 'logging/setLevel' });
});

for (const signal of ['SIGINT', 'SIGTERM']) {
  test(`${signal} ends a serving session promptly with status 0`, async () => {
    const { spawn } = await import('node:child_process');
    const { zelvaneCommand } = await import('./zelvane.mjs');
    const child = spawn(zelvaneCommand(), serverArgs(), { stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    const answered = new Promise((resolve) => {
      child.stdout.on('data', (d) => { out += d; if (out.includes('\n')) resolve(); });
    });
    child.stdin.write(initializeLine(1) + '\n' + initializedLine + '\n');
    await answered;
    const started = Date.now();
    const ended = new Promise((resolve) => child.on('close', (code, sig) => resolve({ code, sig })));
    child.kill(signal);
    const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
    const { code, sig } = await ended;
    clearTimeout(timer);
    assert.equal(sig, null);
    assert.equal(code, 0);
    assert.ok(Date.now() - started < 5000);
  });
}
