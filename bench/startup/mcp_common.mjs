// What the MCP tool benchmarks share: starting zelvane on either road an
// agent's client may take, the npm reference memory server
// (@modelcontextprotocol/server-memory, run with `node` directly) and the
// floor server behind the same SDK client, the entries both are seeded with,
// and the statistics printed. The two roads:
//   ephemeral  `zelvane mcp --ephemeral`: the store in the session's own
//              process, nothing written to disk;
//   daemon     `zelvane mcp --data-dir D`: the stdio proxy, which starts a
//              daemon on a fresh data directory D under the scratch directory
//              and forwards each call to it; the daemon flushes its log
//              before it answers (fsync `always`, the default). Agents take
//              this road, and the goals are judged on it.
//   ZELVANE_COMMAND  the zelvane to measure (default: the worktree's .venv)
//   ROADS            the roads measured, comma-separated (default ephemeral,daemon)
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(fileURLToPath(import.meta.url));
export const zelvaneCommand =
  process.env.ZELVANE_COMMAND ?? path.join(here, '..', '..', '.venv', 'bin', 'zelvane');
const referenceScript = createRequire(import.meta.url).resolve('@modelcontextprotocol/server-memory/dist/index.js');

// A scratch directory removed at exit, for the reference's memory files and
// the project the sessions run in.
export const scratch = mkdtempSync(path.join(tmpdir(), 'zelvane-bench-'));
// The working directory of the zelvane sessions: the project whose files
// facts name.
export const projectDir = path.join(scratch, 'project');
mkdirSync(path.join(projectDir, 'src'), { recursive: true });
const open = new Set();
// The data directories whose daemons may still run: each is stopped at exit.
const dataDirs = new Set();
let dataDirCount = 0;

function stopDaemon(dir) {
  spawnSync(zelvaneCommand, ['stop', '--data-dir', dir], { stdio: 'ignore', timeout: 60_000 });
  dataDirs.delete(dir);
}

process.on('exit', () => {
  for (const dir of [...dataDirs]) stopDaemon(dir);
  rmSync(scratch, { recursive: true, force: true });
});

export const roads = (process.env.ROADS ?? 'ephemeral,daemon').split(',');
for (const road of roads) if (road !== 'ephemeral' && road !== 'daemon') throw new Error(`unknown road ${road}`);

async function connect(server, dataDir) {
  // Answers at 10^5 entries run to tens of megabytes, past the client's
  // default 10 MiB line limit.
  const transport = new StdioClientTransport({ ...server, stderr: 'inherit', maxBufferSize: 1 << 30 });
  const client = new Client({ name: 'bench', version: '1.0.0' });
  await client.connect(transport);
  open.add(client);
  if (dataDir) client.dataDir = dataDir;
  return client;
}

// The floor of `road`: `mcp_floor_server.mjs`, which answers a put at once
// on the ephemeral road, and on the daemon road after the hops and the flush
// that road cannot do without (see the server).
export function startFloor(road = 'ephemeral') {
  const args = [path.join(here, 'mcp_floor_server.mjs')];
  if (road === 'daemon') args.push('--flush-dir', scratch);
  return connect({ command: process.execPath, args });
}

// zelvane on `road` working in namespace `ns`: an empty store (on the daemon
// road a fresh data directory with a daemon of its own).
export function startZelvane(ns = 'bench', road = 'ephemeral') {
  if (road === 'ephemeral')
    return connect({ command: zelvaneCommand, args: ['mcp', '--ephemeral', '--namespace', ns], cwd: projectDir });
  const dir = path.join(scratch, `data-${++dataDirCount}`);
  dataDirs.add(dir);
  const args = ['mcp', '--namespace', ns, '--data-dir', dir];
  return connect({ command: zelvaneCommand, args, cwd: projectDir }, dir);
}

// The reference server on the memory file `file` (made by writeReferenceFile,
// or absent for an empty graph).
export function startReference(file) {
  return connect({
    command: process.execPath,
    args: [referenceScript],
    env: { ...process.env, MEMORY_FILE_PATH: file },
  });
}

// Closes the session; on the daemon road also stops its daemon and removes
// its data directory.
export async function stop(client) {
  open.delete(client);
  await client.close();
  if (client.dataDir) {
    stopDaemon(client.dataDir);
    rmSync(client.dataDir, { recursive: true, force: true });
  }
}

// Closes every server still running (each is a child of this process).
export async function stopAll() {
  for (const client of [...open]) await stop(client);
}

// One tool call; a tool error ends the benchmark, since its timing would
// measure the wrong thing.
export async function call(client, name, args) {
  const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 600_000 });
  if (result.isError) throw new Error(`${name} failed: ${JSON.stringify(result.content).slice(0, 400)}`);
  return result;
}

// The call's wall time in milliseconds.
export async function timed(client, name, args) {
  const t = performance.now();
  await call(client, name, args);
  return performance.now() - t;
}

// Calls made `depth` at a time: for seeding, not for timing.
export async function pipelined(client, count, makeCall, depth = 64) {
  let next = 0;
  async function lane() {
    while (next < count) {
      const i = next++;
      const [name, args] = makeCall(i);
      await call(client, name, args);
    }
  }
  await Promise.all(Array.from({ length: depth }, lane));
}

// A deterministic pseudo-random stream (mulberry32), so every run and both
// servers see the same entries.
export function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const vocabulary = (
  'the cache layer retries upstream fetch twice before failing over to replica deploy pipeline ' +
  'builds image tags release branch owner team service timeout config parser handles unicode ' +
  'input schema migration adds column index query planner picks scan join order tests cover ' +
  'edge cases login session expires after idle minutes worker queue drains jobs batch size ' +
  'limit memory budget logs rotate daily metrics exported dashboard alert fires latency above ' +
  'threshold rollback plan documented api returns error code client retries backoff jitter'
).split(' ');

// The value of entry `i`: about `words` words of project prose; one entry in
// a hundred also holds the word "checksum", which the word searches look for.
export function entryValue(i, words = 24) {
  const next = random(i + 1);
  const out = [`note ${i}:`];
  for (let w = 0; w < words; w++) out.push(vocabulary[Math.floor(next() * vocabulary.length)]);
  if (i % 100 === 7) out.splice(1 + Math.floor(next() * words), 0, 'checksum');
  return out.join(' ');
}

// The reference's memory file holding `entities` ({name, entityType,
// observations}), written directly as the server itself writes it.
export function writeReferenceFile(name, entities) {
  const file = path.join(scratch, name);
  const lines = entities.map((e) =>
    JSON.stringify({ type: 'entity', name: e.name, entityType: e.entityType, observations: e.observations }));
  writeFileSync(file, lines.join('\n'));
  return file;
}

export function referenceFile(name) {
  return path.join(scratch, name);
}

export function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

export function mean(values) {
  return values.reduce((a, b) => a + b, 0) / values.length;
}

const ms = (v) => `${v.toFixed(3)} ms`;
const ratio = (v) => v.toFixed(2);

// One run's figures on one line.
export function runFigures(f) {
  return JSON.stringify(Object.fromEntries(Object.entries(f).map(([k, v]) => [k, +v.toFixed(4)])));
}

// Each figure of `lines` ([name, figure of a run, 'ms' for a time, else a
// ratio]) per run, then its min and median over the runs.
export function printSummary(results, lines) {
  console.log(`\n${results.length} runs: figure: per run; min; median`);
  for (const [name, get, unit] of lines) {
    const values = results.map(get);
    const format = unit ? ms : ratio;
    console.log(`${name}: ${values.map(format).join(', ')}; min ${format(Math.min(...values))}; median ${format(median(values))}`);
  }
}
