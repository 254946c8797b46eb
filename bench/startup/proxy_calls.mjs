// The latency of one read through the stdio proxy (`zelvane mcp`, which
// forwards to the shared daemon), against the same `zelvane_get` sent by the
// SDK straight to the daemon's /mcp, and against the npm reference memory
// server's `open_nodes` over stdio; every store holds 10^3 items. One run,
// the three alternating; prints medians and ratios.
//   ZELVANE_COMMAND  the zelvane to measure (default: the worktree's .venv)
//   CALLS            calls per round (default 200); ROUNDS (default 5)
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(fileURLToPath(import.meta.url));
const zelvane = process.env.ZELVANE_COMMAND ?? path.join(here, '..', '..', '.venv', 'bin', 'zelvane');
const calls = Number(process.env.CALLS ?? 200);
const rounds = Number(process.env.ROUNDS ?? 5);
const items = 1000;
const scratch = mkdtempSync(path.join(tmpdir(), 'zelvane-bench-'));
const dataDir = path.join(scratch, 'data');
const reference = createRequire(import.meta.url).resolve('@modelcontextprotocol/server-memory/dist/index.js');

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

async function timed(call) {
  const times = [];
  for (let i = 0; i < calls; i += 1) {
    const t = performance.now();
    await call(i);
    times.push(performance.now() - t);
  }
  return median(times);
}

async function main() {
  const proxy = new Client({ name: 'bench-proxy', version: '1.0.0' });
  await proxy.connect(new StdioClientTransport({
    command: zelvane, args: ['mcp', '--namespace', 'bench', '--data-dir', dataDir], stderr: 'ignore',
  }));
  for (let i = 0; i < items; i += 1) {
    await proxy.callTool({ name: 'zelvane_put', arguments: { key: `bench:note:${i}`, value: `value ${i}` } });
  }
  const endpoint = JSON.parse(readFileSync(path.join(dataDir, 'zelvane.endpoint'), 'utf8'));
  const direct = new Client({ name: 'bench-direct', version: '1.0.0' });
  await direct.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${endpoint.port}/mcp`), {
    requestInit: { headers: { Authorization: `Bearer ${endpoint.token}` } },
  }));
  const memory = new Client({ name: 'bench-reference', version: '1.0.0' });
  await memory.connect(new StdioClientTransport({
    command: process.execPath, args: [reference], stderr: 'ignore',
    env: { ...process.env, MEMORY_FILE_PATH: path.join(scratch, 'memory.jsonl') },
  }));
  const entities = [];
  for (let i = 0; i < items; i += 1) entities.push({ name: `note ${i}`, entityType: 'note', observations: [`value ${i}`] });
  await memory.callTool({ name: 'create_entities', arguments: { entities } });

  const get = (client) => (i) => client.callTool({ name: 'zelvane_get', arguments: { key: `bench:note:${i % items}` } });
  const open = (i) => memory.callTool({ name: 'open_nodes', arguments: { names: [`note ${i % items}`] } });
  const figures = { proxy: [], direct: [], reference: [] };
  for (let r = 0; r < rounds; r += 1) {
    figures.proxy.push(await timed(get(proxy)));
    figures.direct.push(await timed(get(direct)));
    figures.reference.push(await timed(open));
  }
  await direct.close();
  await memory.close();
  await proxy.close();
  const m = Object.fromEntries(Object.entries(figures).map(([k, v]) => [k, median(v)]));
  console.log(`zelvane_get through zelvane mcp:      ${(m.proxy * 1000).toFixed(0)} us`);
  console.log(`zelvane_get straight to the daemon:   ${(m.direct * 1000).toFixed(0)} us`);
  console.log(`open_nodes, reference memory server:  ${(m.reference * 1000).toFixed(0)} us`);
  console.log(`proxy / direct:     ${(m.proxy / m.direct).toFixed(2)}  (goal <= 1.3)`);
  console.log(`proxy / reference:  ${(m.proxy / m.reference).toFixed(2)}  (goal <= 0.5)`);
}

try {
  await main();
} finally {
  spawnSync(zelvane, ['stop', '--data-dir', dataDir], { timeout: 30000 });
  rmSync(scratch, { recursive: true, force: true });
}
