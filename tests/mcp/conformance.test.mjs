// The MCP conformance suite's server scenarios against each of Zelvane's MCP
// servers: a real daemon's /mcp, `zelvane mcp --ephemeral` and the stdio
// proxy (`zelvane mcp` in front of that daemon). The scenarios of the
// revisions with a handshake, the caching rules and lists of the
// handshake-free one (2026-07-28), and against /mcp also that revision's HTTP
// rules. The suite speaks HTTP only and cannot send the daemon's token: a
// relay on 127.0.0.1 adds the token for /mcp, and a front on 127.0.0.1 carries
// each POST to a stdio server as one line and its answer back. The suite
// needs Node 22, pinned from npm beside it.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';

import { randomUUID } from 'node:crypto';

import { serverArgs, startDaemon, stopDaemon, zelvaneCommand } from './zelvane.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// Each scenario with the revision it is run under (none: the suite's own choice).
const SCENARIOS = [
  ['server-initialize'], ['ping'], ['tools-list'], ['prompts-list'],
  ['caching', '2026-07-28'], ['tools-list', '2026-07-28'], ['prompts-list', '2026-07-28'],
  ['resources-list', '2026-07-28'],
];
// The rules of the handshake-free revision's HTTP transport: /mcp only.
const HTTP_SCENARIOS = [['server-stateless', '2026-07-28'], ['http-header-validation', '2026-07-28']];
// What the suite cannot test here (conformance.expected.yaml says why).
const EXPECTED = path.join(here, 'conformance.expected.yaml');

function startRelay(port, token) {
  const relay = http.createServer((req, res) => {
    const headers = { ...req.headers, host: `127.0.0.1:${port}`, authorization: `Bearer ${token}` };
    const upstream = http.request({ host: '127.0.0.1', port, method: req.method, path: req.url, headers }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    upstream.on('error', () => res.destroy());
    req.pipe(upstream);
  });
  return new Promise((resolve) => relay.listen(0, '127.0.0.1', () => resolve(relay)));
}

// An HTTP front for a stdio server: each POST is written to the server as
// one line and answered with the line that carries its id (202 and nothing
// for a notification). An `initialize` starts a server of its own under a new
// Mcp-Session-Id, as the HTTP transport's sessions do; requests without a
// session go to one shared server. `close()` ends every server it started.
function startStdioFront(args) {
  const servers = new Map();
  const start = () => {
    const child = spawn(zelvaneCommand(), args, { stdio: ['pipe', 'pipe', 'ignore'] });
    const waiting = new Map();
    let pending = '';
    child.stdout.on('data', (d) => {
      pending += d;
      for (let nl; (nl = pending.indexOf('\n')) >= 0; pending = pending.slice(nl + 1)) {
        const line = pending.slice(0, nl);
        const id = JSON.stringify(JSON.parse(line).id);
        waiting.get(id)?.(line);
        waiting.delete(id);
      }
    });
    child.stdin.on('error', () => {});
    return {
      child,
      send: (message) => new Promise((resolve) => {
        if (message.id !== undefined) waiting.set(JSON.stringify(message.id), resolve);
        child.stdin.write(JSON.stringify(message) + '\n');
        if (message.id === undefined) resolve(null);
      }),
    };
  };
  const front = http.createServer(async (req, res) => {
    let body = '';
    for await (const chunk of req) body += chunk;
    const session = req.headers['mcp-session-id'];
    if (req.method === 'DELETE') {
      servers.get(session)?.child.kill();
      servers.delete(session);
      res.writeHead(200);
      return res.end();
    }
    let message;
    try {
      if (req.method !== 'POST') throw new Error(req.method);
      message = JSON.parse(body);
    } catch {
      res.writeHead(req.method === 'POST' ? 400 : 405);
      return res.end();
    }
    let id = session;
    if (message.method === 'initialize') {
      id = randomUUID();
      servers.set(id, start());
    } else if (id === undefined) {
      id = 'shared';
      if (!servers.has(id)) servers.set(id, start());
    }
    const server = servers.get(id);
    if (!server) { res.writeHead(404); return res.end(); }
    const answer = await server.send(message);
    const headers = id === 'shared' ? {} : { 'mcp-session-id': id };
    if (answer === null) { res.writeHead(202, headers); return res.end(); }
    res.writeHead(200, { ...headers, 'content-type': 'application/json' });
    res.end(answer);
  });
  return new Promise((resolve) => front.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${front.address().port}/mcp`,
    close: () => {
      for (const server of servers.values()) server.child.kill();
      front.closeAllConnections();
      front.close();
    },
  })));
}

const node = path.join(here, 'node_modules', '.bin', 'node');
const suite = path.join(here, 'node_modules', '@modelcontextprotocol', 'conformance', 'dist', 'index.js');
// The suite's option that chooses the protocol revision, as its own help names it (the
// one option that takes a <version>).
const revisionOption = execFileSync(node, [suite, 'server', '--help'], { encoding: 'utf8' })
  .match(/(--[a-z-]+) <version>/)[1];

function runScenario(url, scenario, revision) {
  return new Promise((resolve, reject) => {
    const args = [suite, 'server', '--url', url, '--scenario', scenario, '--timeout', '120000', '--expected-failures', EXPECTED,
      ...(revision ? [revisionOption, revision] : [])];
    const child = spawn(node, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 180000);
    child.on('error', reject);
    child.on('close', (code) => { clearTimeout(timer); resolve({ code, output }); });
  });
}

let scratch;
let daemon;
let relay;
const fronts = [];
const targets = {};

before(async () => {
  scratch = mkdtempSync(path.join(os.tmpdir(), 'zelvane-conformance-'));
  const dataDir = path.join(scratch, 'data');
  daemon = await startDaemon(dataDir);
  relay = await startRelay(daemon.endpoint.port, daemon.endpoint.token);
  targets["the daemon's /mcp"] = `http://127.0.0.1:${relay.address().port}/mcp`;
  for (const [name, args] of [['zelvane mcp --ephemeral', serverArgs()], ['the stdio proxy', ['mcp', '--namespace', 'web-app', '--data-dir', dataDir]]]) {
    const front = await startStdioFront(args);
    fronts.push(front);
    targets[name] = front.url;
  }
});

after(async () => {
  for (const front of fronts) front.close();
  relay?.closeAllConnections();
  relay?.close();
  await stopDaemon(daemon?.child);
  rmSync(scratch, { recursive: true, force: true });
});

for (const target of ["the daemon's /mcp", 'zelvane mcp --ephemeral', 'the stdio proxy']) {
  const scenarios = target === "the daemon's /mcp" ? [...SCENARIOS, ...HTTP_SCENARIOS] : SCENARIOS;
  for (const [scenario, revision] of scenarios) {
    test(`${target} passes the conformance scenario ${scenario}${revision ? ` under ${revision}` : ''}`, async () => {
      const { code, output } = await runScenario(targets[target], scenario, revision);
      assert.equal(code, 0, output);
      assert.doesNotMatch(output, /Unexpected failures/, output);
      if (!HTTP_SCENARIOS.some(([name]) => name === scenario)) assert.doesNotMatch(output, /FAILURE/, output);
    });
  }
}
