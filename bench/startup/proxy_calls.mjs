// The stdio proxy (`zelvane mcp`, which forwards to the data directory's
// daemon) measured against the daemon it forwards to; every store holds 10^3
// items and every figure alternates with its peers in one run.
//
// - A read: `zelvane_get` through the proxy, the same call sent by the SDK
//   straight to the daemon's /mcp, and `open_nodes` of the npm reference
//   memory server over stdio.
// - The hop of a write, once for a daemon at `--fsync always` and once at
//   `never`: `zelvane_put` through the proxy (the SDK over stdio), the same
//   `tools/call` POSTed by a bare keep-alive HTTP client to the daemon's /mcp,
//   and the same put POSTed by it to /cli, the command line's route. The
//   proxy's cost is proxy − /mcp; the daemon's MCP route costs /mcp − /cli.
// - The proxy's CPU time a put (all its threads, from /proc), and its memory:
//   resident, proportional, anonymous, and its threads, idle after
//   `initialize` and again after the timed calls.
//
// Prints the median of each round and, per figure, min and median over the
// rounds.
//   ZELVANE_COMMAND  the zelvane to measure (default: the worktree's .venv)
//   CALLS            calls per round (default 200); ROUNDS (default 5)
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import net from 'node:net';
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
const reference = createRequire(import.meta.url).resolve('@modelcontextprotocol/server-memory/dist/index.js');
const dataDirs = [];

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// The median wall time of `calls` calls, in milliseconds.
async function timed(call) {
  const times = [];
  for (let i = 0; i < calls; i += 1) {
    const t = performance.now();
    await call(i);
    times.push(performance.now() - t);
  }
  return median(times);
}

// The CPU time of every thread of `pid` so far, in milliseconds.
function cpuTime(pid) {
  let ns = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      ns += Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
    } catch {
      // a thread that ended meanwhile
    }
  }
  return ns / 1e6;
}

// Runs the named calls `rounds` times, the order turned round every other
// round; the per-round medians of each. For the road named in `cpu`, also
// the CPU time its process `cpu.pid` spent a call in each round.
async function alternate(roads, cpu) {
  const figures = Object.fromEntries(Object.keys(roads).map((k) => [k, []]));
  if (cpu) figures[cpu.figure] = [];
  for (let r = 0; r < rounds; r += 1) {
    const order = Object.entries(roads);
    if (r % 2 === 1) order.reverse();
    for (const [name, call] of order) {
      const spent = cpu?.road === name ? cpuTime(cpu.pid) : 0;
      figures[name].push(await timed((i) => call(i, r)));
      if (cpu?.road === name) figures[cpu.figure].push((cpuTime(cpu.pid) - spent) / calls);
    }
  }
  return figures;
}

// A bare HTTP/1.1 client on one kept connection: the least a client of the
// daemon can pay for a request.
class BareHttp {
  constructor(port, token) {
    this.port = port;
    this.token = token;
  }

  async open() {
    this.socket = net.connect(this.port, '127.0.0.1');
    this.socket.setNoDelay(true);
    await new Promise((resolve, reject) => {
      this.socket.once('connect', resolve);
      this.socket.once('error', reject);
    });
    this.buffer = Buffer.alloc(0);
    this.waiting = null;
    this.socket.on('data', (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.settle();
    });
  }

  settle() {
    if (!this.waiting) return;
    const end = this.buffer.indexOf('\r\n\r\n');
    if (end < 0) return;
    const head = this.buffer.subarray(0, end).toString('latin1');
    const length = Number(/content-length:\s*(\d+)/i.exec(head)?.[1] ?? 0);
    if (this.buffer.length < end + 4 + length) return;
    const body = this.buffer.subarray(end + 4, end + 4 + length).toString('utf8');
    this.buffer = this.buffer.subarray(end + 4 + length);
    const status = Number(head.split(' ')[1]);
    const session = /mcp-session-id:\s*(\S+)/i.exec(head)?.[1];
    const resolve = this.waiting;
    this.waiting = null;
    resolve({ status, body, session });
  }

  post(route, message, extra = '') {
    const body = Buffer.from(JSON.stringify(message));
    const head = `POST ${route} HTTP/1.1\r\nHost: 127.0.0.1:${this.port}\r\nAuthorization: Bearer ${this.token}\r\n` +
      `Content-Type: application/json\r\n${extra}Content-Length: ${body.length}\r\n\r\n`;
    const answered = new Promise((resolve) => { this.waiting = resolve; });
    this.socket.write(Buffer.concat([Buffer.from(head, 'latin1'), body]));
    return answered.then((a) => {
      if (a.status < 200 || a.status > 299) throw new Error(`${route} answered ${a.status}: ${a.body}`);
      return a;
    });
  }

  close() {
    this.socket.destroy();
  }
}

// A session of its own on the daemon's /mcp, over a BareHttp.
async function bareMcp(http) {
  const accept = 'Accept: application/json, text/event-stream\r\nMCP-Protocol-Version: 2025-06-18\r\n';
  const opened = await http.post('/mcp', {
    jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench-bare', version: '1.0.0' } },
  }, accept);
  const headers = `${accept}Mcp-Session-Id: ${opened.session}\r\n`;
  await http.post('/mcp', { jsonrpc: '2.0', method: 'notifications/initialized', params: {} }, headers);
  let id = 1;
  return (name, args) => http.post('/mcp', {
    jsonrpc: '2.0', id: id++, method: 'tools/call', params: { name, arguments: args },
  }, headers).then((a) => {
    if (JSON.parse(a.body).result?.isError !== false) throw new Error(`${name} failed: ${a.body.slice(0, 300)}`);
  });
}

// `zelvane serve` on a new data directory, its endpoint once it is written.
async function startDaemon(fsync) {
  const dataDir = path.join(scratch, `data-${fsync}`);
  mkdirSync(dataDir);
  dataDirs.push(dataDir);
  spawn(zelvane, ['serve', '--data-dir', dataDir, '--fsync', fsync, '--idle-timeout', '0'], { stdio: 'ignore' }).unref();
  // The endpoint names the port once the daemon listens.
  const file = path.join(dataDir, 'zelvane.endpoint');
  for (let waited = 0; ; waited += 50) {
    const endpoint = existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : {};
    if (endpoint.port && endpoint.token) return { dataDir, endpoint };
    if (waited > 30000) throw new Error(`the daemon on ${dataDir} did not start`);
    await new Promise((resolve) => { setTimeout(resolve, 50); });
  }
}

// A proxy for `dataDir` and its process id.
async function startProxy(dataDir) {
  const transport = new StdioClientTransport({
    command: zelvane, args: ['mcp', '--namespace', 'bench', '--data-dir', dataDir], stderr: 'ignore', cwd: scratch,
  });
  const client = new Client({ name: 'bench-proxy', version: '1.0.0' });
  await client.connect(transport);
  return { client, pid: transport.pid };
}

// Resident, proportional and anonymous KiB and the thread count of `pid`.
function memory(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(rollup)[1]);
  const threads = Number(/Threads:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  return { rss: field('Rss'), pss: field('Pss'), anon: field('Anonymous'), threads };
}

async function checked(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  if (result.isError) throw new Error(`${name} failed: ${JSON.stringify(result.content).slice(0, 300)}`);
}

function putCommand(key, value) {
  return {
    branch: 'main', namespace: null, command: { Put: {
      key, value, importance: null, embedding: null, ttl_commits: null, meta: [], sources: [],
      source_hashes: null, allow_secret: null,
    } },
  };
}

const us = (v) => `${(v * 1000).toFixed(0)} us`;
function report(title, figures) {
  console.log(title);
  for (const [name, values] of Object.entries(figures)) {
    console.log(`  ${name}: ${values.map(us).join(', ')}; min ${us(Math.min(...values))}; median ${us(median(values))}`);
  }
}

// One daemon: the read comparison (at `always` only), then the write hop.
async function measure(fsync) {
  const { dataDir, endpoint } = await startDaemon(fsync);
  const proxy = await startProxy(dataDir);
  const idle = memory(proxy.pid);
  for (let i = 0; i < items; i += 1) await checked(proxy.client, 'zelvane_put', { key: `bench:note:${i}`, value: `value ${i}` });
  const http = new BareHttp(endpoint.port, endpoint.token);
  await http.open();
  const bare = await bareMcp(http);
  const value = (road, i, r) => `value ${i} ${road} ${r}`;
  const roads = {
    'zelvane_put through zelvane mcp': (i, r) => checked(proxy.client, 'zelvane_put',
      { key: `bench:note:${i % items}`, value: value('proxy', i, r) }),
    'the same tools/call, bare HTTP to /mcp': (i, r) => bare('zelvane_put',
      { key: `bench:note:${i % items}`, value: value('mcp', i, r) }),
    'the same put, bare HTTP to /cli': (i, r) => http.post('/cli', putCommand(`bench:note:${i % items}`, value('cli', i, r))),
  };
  const names = Object.keys(roads);
  const puts = await alternate(roads, { road: names[0], pid: proxy.pid, figure: 'the proxy\'s CPU a put' });
  puts['proxy − /cli'] = puts[names[0]].map((v, r) => v - puts[names[2]][r]);
  puts['proxy − /mcp'] = puts[names[0]].map((v, r) => v - puts[names[1]][r]);
  puts['/mcp − /cli'] = puts[names[1]].map((v, r) => v - puts[names[2]][r]);
  report(`\nput, daemon at --fsync ${fsync} (${rounds} rounds of ${calls}; per-round medians):`, puts);

  if (fsync === 'always') {
    const direct = new Client({ name: 'bench-direct', version: '1.0.0' });
    await direct.connect(new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${endpoint.port}/mcp`), {
      requestInit: { headers: { Authorization: `Bearer ${endpoint.token}` } },
    }));
    const memoryServer = new Client({ name: 'bench-reference', version: '1.0.0' });
    await memoryServer.connect(new StdioClientTransport({
      command: process.execPath, args: [reference], stderr: 'ignore',
      env: { ...process.env, MEMORY_FILE_PATH: path.join(scratch, 'memory.jsonl') },
    }));
    const entities = [];
    for (let i = 0; i < items; i += 1) entities.push({ name: `note ${i}`, entityType: 'note', observations: [`value ${i}`] });
    await memoryServer.callTool({ name: 'create_entities', arguments: { entities } });
    const get = (client) => (i) => checked(client, 'zelvane_get', { key: `bench:note:${i % items}` });
    const gets = await alternate({
      'zelvane_get through zelvane mcp': get(proxy.client),
      'zelvane_get, the SDK straight to /mcp': get(direct),
      'open_nodes, reference memory server': (i) => memoryServer.callTool({ name: 'open_nodes', arguments: { names: [`note ${i % items}`] } }),
    });
    report('\nget (per-round medians):', gets);
    const [p, d, m] = Object.values(gets).map(median);
    console.log(`  proxy / direct: ${(p / d).toFixed(2)} (goal <= 1.3); proxy / reference: ${(p / m).toFixed(2)} (goal <= 0.5)`);
    await direct.close();
    await memoryServer.close();
  }
  const busy = memory(proxy.pid);
  const kib = (m) => `resident ${m.rss} KiB, proportional ${m.pss} KiB, anonymous ${m.anon} KiB, ${m.threads} threads`;
  console.log(`\nthe proxy idle after initialize: ${kib(idle)}\nthe proxy after the calls:      ${kib(busy)}`);
  http.close();
  await proxy.client.close();
}

try {
  console.log(`load average: ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
  await measure('always');
  await measure('never');
  console.log(`load average: ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
} finally {
  for (const dataDir of dataDirs) spawnSync(zelvane, ['stop', '--data-dir', dataDir], { timeout: 30000 });
  rmSync(scratch, { recursive: true, force: true });
}
