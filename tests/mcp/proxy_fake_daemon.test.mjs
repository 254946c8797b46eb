// The stdio proxy and `zelvane call` against a fake daemon that answers the
// way a test needs: every form of answer an MCP server may give over
// streamable HTTP, and every way a daemon can fail. The proxy must give the
// agent the fixed error texts, never run a call twice, and keep serving.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { FakeDaemon, holdDataDir, publish, toolAnswer } from './fake_daemon.mjs';
import { proxyClient, tempDir, removeDir, sleep } from './daemons.mjs';
import { zelvaneCommand, zelvaneVersion, rawSession, initializeLine, requestLine } from './zelvane.mjs';

let dataDir;
let holder;
let daemons;

beforeEach(async () => {
  dataDir = tempDir('zelvane-fake-');
  holder = await holdDataDir(dataDir);
  daemons = [];
});

afterEach(async () => {
  holder.kill('SIGKILL');
  for (const d of daemons) await d.close();
  removeDir(dataDir);
});

async function fake(options) {
  const daemon = await new FakeDaemon(options).listen();
  daemons.push(daemon);
  return daemon;
}

async function withProxy(daemon, body) {
  publish(dataDir, holder, daemon);
  const proxy = await proxyClient(dataDir);
  try {
    return await body(proxy.client);
  } finally {
    await proxy.client.close();
  }
}

const get = (client) => client.callTool({ name: 'zelvane_get', arguments: { key: 'k' } });

async function rejectsWith(promise, code, message) {
  await assert.rejects(promise, (e) => {
    assert.ok(e instanceof McpError, String(e));
    assert.equal(e.code, code);
    assert.equal(e.message, `MCP error ${code}: ${message}`);
    return true;
  });
}

test('every form of event stream gives the answer', async () => {
  const forms = [
    (m) => `event: message\r\ndata: ${JSON.stringify(toolAnswer(m, { form: 1 }))}\r\n\r\n`,
    (m) => `data:${JSON.stringify(toolAnswer(m, { form: 2 }))}\n\n`,
    (m) => `data:\n\nevent: message\ndata: ${JSON.stringify(toolAnswer(m, { form: 3 }))}\n\n`,
    (m) => {
      const text = JSON.stringify(toolAnswer(m, { form: 4 }));
      const half = text.indexOf('"result"');
      return `data: ${text.slice(0, half)}\ndata: ${text.slice(half)}\n\n`;
    },
    (m) => `data: {"jsonrpc":"2.0","method":"notifications/progress","params":{}}\n\n` +
      `data: ${JSON.stringify(toolAnswer(m, { form: 5 }))}\n\n`,
  ];
  let next = 0;
  const daemon = await fake({ onCall: (m, res, d) => d.stream(res, forms[next++](m)) });
  await withProxy(daemon, async (client) => {
    for (let form = 1; form <= forms.length; form += 1) {
      const result = await get(client);
      assert.deepEqual(result.structuredContent, { form }, `form ${form}`);
    }
  });
});

test('a session the daemon forgot is opened again and the call goes through', async () => {
  let forgotten = false;
  const daemon = await fake({
    onCall: (m, res, d) => {
      if (!forgotten) {
        forgotten = true;
        res.writeHead(404).end('unknown session');
        return;
      }
      d.json(res, toolAnswer(m, { ok: true }));
    },
  });
  await withProxy(daemon, async (client) => {
    assert.deepEqual((await get(client)).structuredContent, { ok: true });
  });
  assert.equal(daemon.initializes().length, 2);
  assert.equal(daemon.calls().length, 2);
});

test('daemon errors reach the agent with their texts, each call sent once, and the proxy goes on', async () => {
  const rows = [
    [(m, res) => res.writeHead(500).end('boom'),
      'the Zelvane daemon answered unexpectedly: HTTP 500 Internal Server Error: boom'],
    [(m, res) => res.writeHead(401).end('no'),
      'the Zelvane daemon answered unexpectedly: the daemon rejected our token; it may have been restarted'],
    // Sent whole, then cut off: it may have run, and the agent is told to look.
    [(m, res) => res.socket.destroy(),
      /^the Zelvane daemon at http:\/\/127\.0\.0\.1:\d+\/mcp was sent the call but gave no answer \(the answer could not be read: .*\); it may have carried the call out, so look /],
    [(m, res, d) => d.json(res, { jsonrpc: '2.0', id: m.id, error: { code: -32602, message: 'no tool named `x`' } }),
      'no tool named `x`', -32602],
    [(m, res, d) => d.stream(res, 'data: {"jsonrpc":"2.0","method":"notifications/progress"}\n\n'),
      /^the Zelvane daemon answered unexpectedly: no result in data: /],
    [(m, res, d) => d.json(res, { jsonrpc: '2.0', id: m.id }),
      /^the Zelvane daemon answered unexpectedly: no result in \{"jsonrpc":"2\.0","id":\d+\}$/],
    [(m, res, d) => d.json(res, { jsonrpc: '2.0', id: m.id, error: 'bad' }), 'the daemon reported an error', 0],
    [(m, res) => res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"jsonrpc":'),
      /^the Zelvane daemon answered unexpectedly: the answer did not parse: ./],
    [(m, res, d) => d.stream(res, 'data: {nope\n\n'),
      /^the Zelvane daemon answered unexpectedly: an event-stream payload did not parse: ./],
    [(m, res) => res.writeHead(200).end(`${'é'.repeat(150)}${'x'.repeat(100)}`),
      `the Zelvane daemon answered unexpectedly: the answer was neither JSON nor an event stream: ${'é'.repeat(150)}${'x'.repeat(50)}`],
  ];
  let row = 0;
  const daemon = await fake({ onCall: (m, res, d) => rows[row][0](m, res, d) });
  await withProxy(daemon, async (client) => {
    for (row = 0; row < rows.length; row += 1) {
      const [, text, code = -32603] = rows[row];
      const before = daemon.calls().length;
      await assert.rejects(get(client), (e) => {
        assert.ok(e instanceof McpError);
        assert.equal(e.code, code);
        const message = e.message.replace(`MCP error ${code}: `, '');
        if (text instanceof RegExp) assert.match(message, text);
        else assert.equal(message, text);
        return true;
      });
      assert.equal(daemon.calls().length, before + 1, `row ${row} was sent more than once`);
    }
  });
});

test('when the daemon cannot be started or restarted, the agent is told and the proxy goes on', async () => {
  const doctor = '. Run `zelvane doctor` to see the state of the data directory.';
  let answer = (m, res, d) => d.json(res, toolAnswer(m, { ok: true }));
  const daemon = await fake({ onCall: (m, res, d) => answer(m, res, d) });
  const clashing = await fake();
  await withProxy(daemon, async (client) => {
    await get(client);
    // Lost, and in its place a daemon of another version: no new session.
    answer = (m, res) => res.writeHead(404).end('unknown session');
    publish(dataDir, holder, clashing, '0.2.0');
    await assert.rejects(get(client), (e) => {
      assert.equal(e.code, -32603);
      const message = e.message.replace('MCP error -32603: ', '');
      assert.ok(message.startsWith('the Zelvane daemon stopped and could not be restarted: ' +
        'a Zelvane daemon from version 0.2.0 already owns '), message);
      assert.ok(message.endsWith(doctor), message);
      return true;
    });
    // The slot still holds the lost session; its next call tries once more.
    await assert.rejects(get(client), /could not be restarted/);
    // Lost, restarted, and the second attempt fails too.
    publish(dataDir, holder, daemon);
    let calls = 0;
    answer = (m, res, d) => {
      calls += 1;
      if (calls === 1) res.writeHead(404).end('unknown session');
      else d.json(res, { jsonrpc: '2.0', id: m.id, error: { code: -32602, message: 'no tool named `x`' } });
    };
    await rejectsWith(get(client), -32603,
      'the Zelvane daemon stopped, was restarted, and still could not be reached: no tool named `x`');
    answer = (m, res, d) => d.json(res, toolAnswer(m, { ok: true }));
    assert.deepEqual((await get(client)).structuredContent, { ok: true });
  });
  assert.equal(clashing.requests.length, 0);
});

test('a first call that finds a daemon of another version is told it could not be started', async () => {
  const clashing = await fake();
  await withProxy(clashing, async (client) => {
    publish(dataDir, holder, clashing, '0.2.0');
    await assert.rejects(get(client), (e) => {
      assert.equal(e.code, -32603);
      const message = e.message.replace('MCP error -32603: ', '');
      assert.ok(message.startsWith('the Zelvane daemon could not be started: a Zelvane daemon from version 0.2.0 ' +
        `already owns ${dataDir}, and this is version ${zelvaneVersion()}.\n`), message);
      assert.ok(message.endsWith('. Run `zelvane doctor` to see the state of the data directory.'), message);
      return true;
    });
  });
  assert.equal(clashing.requests.length, 0);
});

test('a daemon replaced by one with another token is reached after its 401', async () => {
  const old = await fake({ onCall: (m, res, d) => d.json(res, toolAnswer(m, { daemon: 'old' })) });
  await withProxy(old, async (client) => {
    assert.deepEqual((await get(client)).structuredContent, { daemon: 'old' });
    const replacement = await fake({ token: 'new-token', onCall: (m, res, d) => d.json(res, toolAnswer(m, { daemon: 'new' })) });
    old.token = 'gone';  // the old port now refuses the session's token
    publish(dataDir, holder, replacement);
    assert.deepEqual((await get(client)).structuredContent, { daemon: 'new' });
  });
});

test('a daemon that stays silent for 30 seconds gives the time-out text and is not asked again', async () => {
  const daemon = await fake({ onCall: () => {} });
  await withProxy(daemon, async (client) => {
    await rejectsWith(get(client), -32603,
      `the Zelvane daemon at http://127.0.0.1:${daemon.port}/mcp was sent the call but gave no answer (it did not ` +
      'answer in time); it may have carried the call out, so look (a `zelvane_get` of what it was to write, or the ' +
      'task list) before calling again');
  });
  assert.equal(daemon.calls().length, 1);
});

test('a huge lease keeps the proxy serving', async () => {
  // 2^64-1 written out exactly: a JavaScript number cannot hold it.
  const claimed = (m) => JSON.stringify(toolAnswer(m, { claimed: true, key: 'web-app:task:t1', lease_seconds: 'BIG' }))
    .replaceAll('"BIG"', '18446744073709551615');
  const daemon = await fake({
    onCall: (m, res, d) => {
      if (m.params.arguments.action === 'claim') res.writeHead(200, { 'Content-Type': 'application/json' }).end(claimed(m));
      else d.json(res, toolAnswer(m, { ok: true }));
    },
  });
  await withProxy(daemon, async (client) => {
    const claim = await client.callTool({ name: 'zelvane_task', arguments: { action: 'claim', id: 't1' } });
    assert.equal(claim.structuredContent.claimed, true);
    await sleep(300);
    assert.deepEqual((await get(client)).structuredContent, { ok: true });
  });
  // No renewal came within the test: the interval saturated instead of wrapping.
  assert.equal(daemon.calls().length, 2);
});

test('closing standard input sends exactly one DELETE for the session', async () => {
  const daemon = await fake();
  await withProxy(daemon, async (client) => {
    await get(client);
    await get(client);
  });
  await sleep(200);
  const deletes = daemon.deletes();
  assert.equal(deletes.length, 1);
  assert.equal(deletes[0].session, 'fake-1');
});

test('a proxy that made no tool call sends nothing to any daemon', async () => {
  const daemon = await fake();
  await withProxy(daemon, async (client) => {
    assert.equal((await client.listTools()).tools.length, 16);
  });
  assert.equal(daemon.requests.length, 0);
});

test('the handshake: its two failures end the proxy with their texts; after initialize the proxy serves', async () => {
  const daemon = await fake();
  publish(dataDir, holder, daemon);
  const getLine = (id) => requestLine(id, 'tools/call', { name: 'zelvane_get', arguments: { key: 'k' } });
  const rows = [
    [[], 1, 'cannot start the MCP proxy: connection closed: initialize request'],
    [[getLine(1), initializeLine(2)], 1,
      'cannot start the MCP proxy: expect initialized request, but received: the request `tools/call`'],
    [[requestLine('p', 'ping', {}), initializeLine(1)], 0, null],
    // No `notifications/initialized`: the call is served all the same.
    [[initializeLine(1), getLine(2)], 0, null],
  ];
  for (const [lines, status, text] of rows) {
    const before = daemon.calls().length;
    const r = await rawSession(lines, { args: ['mcp', '--data-dir', dataDir] });
    assert.equal(r.code, status, r.stderr);
    const last = r.stderr.trimEnd().split('\n').at(-1);
    if (text !== null) {
      assert.equal(last, `zelvane: ${text}`);
      assert.equal(r.stdout, '');
      assert.equal(daemon.calls().length, before);
    } else {
      assert.ok(r.answers.every((a) => a.result !== undefined), JSON.stringify(r.answers));
    }
  }
  assert.equal(daemon.calls().length, 1);
});

// `zelvane call` run without blocking this process, which serves the fake daemon.
function run(...args) {
  return new Promise((resolve, reject) => {
    const child = spawn(zelvaneCommand(), ['call', ...args, '--data-dir', dataDir]);
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
    child.on('error', reject);
    child.on('close', (status) => { clearTimeout(timer); resolve({ status, stdout, stderr }); });
  });
}

test('`zelvane call` closes its one-shot session exactly once', async () => {
  const daemon = await fake({ onCall: (m, res, d) => d.json(res, toolAnswer(m, { value: 'v', args: m.params.arguments })) });
  publish(dataDir, holder, daemon);
  const ok = await run('zelvane_get', '{"key":"k"}');
  assert.equal(ok.status, 0, ok.stderr);
  assert.equal(ok.stdout, '{\n  "value": "v",\n  "args": {\n    "key": "k"\n  }\n}\n');
  assert.equal(daemon.deletes().length, 1);
  const init = daemon.initializes()[0].message.params.capabilities.experimental['zelvane/session'];
  assert.equal(init.client, 'zelvane-cli');
  assert.equal(init.session, 'cli');

  daemon.onCall = (m, res, d) => d.json(res, toolAnswer(m, { error: 'key is empty' }, true));
  const failed = await run('zelvane_get', '{"key":""}');
  assert.equal(failed.status, 1);
  assert.equal(failed.stdout, '');
  assert.equal(failed.stderr, 'zelvane: key is empty\n');
  assert.equal(daemon.deletes().length, 2);
});
