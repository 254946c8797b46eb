// The MCP conformance suite's server scenarios against a real daemon's /mcp.
// The suite cannot send the daemon's token, so a relay on 127.0.0.1 adds it
// to each request and passes the answer through unchanged.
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
const SCENARIOS = ['server-initialize', 'ping', 'tools-list', 'prompts-list'];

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

function runScenario(url, scenario) {
  return new Promise((resolve, reject) => {
    const bin = path.join(here, 'node_modules', '.bin', 'conformance');
    const child = spawn(bin, ['server', '--url', url, '--scenario', scenario], { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (d) => { output += d; });
    child.stderr.on('data', (d) => { output += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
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

for (const scenario of SCENARIOS) {
  test(`the daemon's /mcp passes the conformance scenario ${scenario}`, async () => {
    const { code, output } = await runScenario(url, scenario);
    assert.equal(code, 0, output);
  });
}
