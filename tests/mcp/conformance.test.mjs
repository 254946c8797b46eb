// The MCP conformance suite's server scenarios against a real daemon's /mcp:
// those of the revisions with a handshake, and the caching rules of the
// handshake-free one (2026-07-28). The suite cannot send the daemon's token,
// so a relay on 127.0.0.1 adds it to each request and passes the answer
// through unchanged. The suite needs Node 22, pinned from npm beside it.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';

import { startDaemon, stopDaemon } from './zelvane.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// Each scenario with the revision it is run under (none: the suite's own choice).
const SCENARIOS = [
  ['server-initialize'], ['ping'], ['tools-list'], ['prompts-list'],
  ['caching', '2026-07-28'], ['tools-list', '2026-07-28'], ['prompts-list', '2026-07-28'],
  ['resources-list', '2026-07-28'],
];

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

function runScenario(url, scenario, revision) {
  return new Promise((resolve, reject) => {
    const node = path.join(here, 'node_modules', '.bin', 'node');
    const suite = path.join(here, 'node_modules', '@modelcontextprotocol', 'conformance', 'dist', 'index.js');
    // The suite's own option names the protocol revision it tests against.
    const args = [suite, 'server', '--url', url, '--scenario', scenario, '--timeout', '120000', ...(revision ? ['--spec-version', revision] : [])];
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
let url;

before(async () => {
  scratch = mkdtempSync(path.join(os.tmpdir(), 'zelvane-conformance-'));
  daemon = await startDaemon(path.join(scratch, 'data'));
  relay = await startRelay(daemon.endpoint.port, daemon.endpoint.token);
  url = `http://127.0.0.1:${relay.address().port}/mcp`;
});

after(async () => {
  relay?.closeAllConnections();
  relay?.close();
  await stopDaemon(daemon?.child);
  rmSync(scratch, { recursive: true, force: true });
});

for (const [scenario, revision] of SCENARIOS) {
  test(`the daemon's /mcp passes the conformance scenario ${scenario}${revision ? ` under ${revision}` : ''}`, async () => {
    const { code, output } = await runScenario(url, scenario, revision);
    assert.equal(code, 0, output);
    assert.doesNotMatch(output, /FAILURE/, output);
  });
}
