// One `zelvane_get` round trip through the stdio proxy (`zelvane mcp`, which
// forwards to the shared daemon) from a client of the handshake-free revision
// (2026-07-28: `server/discover`, then each call with its `_meta`) against the
// same call after a classic `initialize`, both raw JSON lines over the same
// daemon and store of 10^3 items. One run, the two alternating; prints
// medians and the ratio.
//   ZELVANE_COMMAND  the zelvane to measure (default: the worktree's .venv)
//   CALLS            calls per round (default 200); ROUNDS (default 5)
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const zelvane = process.env.ZELVANE_COMMAND ?? path.join(here, '..', '..', '.venv', 'bin', 'zelvane');
const calls = Number(process.env.CALLS ?? 200);
const rounds = Number(process.env.ROUNDS ?? 5);
const items = 1000;
const scratch = mkdtempSync(path.join(tmpdir(), 'zelvane-bench-'));
const dataDir = path.join(scratch, 'data');
const meta = {
  'io.modelcontextprotocol/protocolVersion': '2026-07-28',
  'io.modelcontextprotocol/clientInfo': { name: 'bench-stateless', version: '1.0.0' },
  'io.modelcontextprotocol/clientCapabilities': {},
};

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// A proxy driven by raw lines: ask(method, params) gives the answer.
function proxy() {
  const child = spawn(zelvane, ['mcp', '--namespace', 'bench', '--data-dir', dataDir], { stdio: ['pipe', 'pipe', 'ignore'] });
  const waiting = new Map();
  let pending = '';
  let next = 0;
  child.stdout.on('data', (d) => {
    pending += d;
    for (let nl; (nl = pending.indexOf('\n')) >= 0; pending = pending.slice(nl + 1)) {
      const answer = JSON.parse(pending.slice(0, nl));
      waiting.get(answer.id)?.(answer);
    }
  });
  return {
    child,
    ask: (method, params) => new Promise((resolve) => {
      const id = ++next;
      waiting.set(id, resolve);
      child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
    }),
    note: (method) => child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method }) + '\n'),
  };
}

async function timed(call) {
  const times = [];
  for (let i = 0; i < calls; i += 1) {
    const t = performance.now();
    const answer = await call(i);
    times.push(performance.now() - t);
    if (answer.error || answer.result?.isError) throw new Error(JSON.stringify(answer));
  }
  return median(times);
}

async function main() {
  const classic = proxy();
  await classic.ask('initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench-classic', version: '1.0.0' } });
  classic.note('notifications/initialized');
  for (let i = 0; i < items; i += 1) await classic.ask('tools/call', { name: 'zelvane_put', arguments: { key: `bench:note:${i}`, value: `value ${i}` } });
  const stateless = proxy();
  await stateless.ask('server/discover', { _meta: meta });

  const get = (p, extra) => (i) => p.ask('tools/call', { name: 'zelvane_get', arguments: { key: `bench:note:${i % items}` }, ...extra });
  const figures = { classic: [], stateless: [] };
  for (let r = 0; r < rounds; r += 1) {
    figures.classic.push(await timed(get(classic, {})));
    figures.stateless.push(await timed(get(stateless, { _meta: meta })));
  }
  for (const p of [classic, stateless]) p.child.stdin.end();
  await Promise.all([classic, stateless].map((p) => new Promise((r) => p.child.on('close', r))));

  const m = Object.fromEntries(Object.entries(figures).map(([k, v]) => [k, median(v)]));
  console.log(`zelvane_get after initialize:          ${(m.classic * 1000).toFixed(0)} us`);
  console.log(`zelvane_get under 2026-07-28 (_meta):  ${(m.stateless * 1000).toFixed(0)} us`);
  console.log(`2026-07-28 / classic:  ${(m.stateless / m.classic).toFixed(3)}  (goal <= 1.05)`);
}

// Stops the daemon that the first proxy started for the data directory.
function spawnStop() {
  return new Promise((resolve) => spawn(zelvane, ['stop', '--data-dir', dataDir], { stdio: 'ignore' }).on('close', resolve));
}

try {
  await main();
} finally {
  await spawnStop();
  rmSync(scratch, { recursive: true, force: true });
}
