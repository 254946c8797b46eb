// A crowd of agents on the road they take: N SDK sessions at once, each
// through its own `zelvane mcp` (the stdio proxy) to one daemon that flushes
// the log before it answers (fsync `always`, the default), in a temporary
// data directory seeded with 10^3 entries. Each session calls a put/search/get
// mix for a fixed time (puts of fresh keys, or of seeded keys with the values
// they hold); per N it prints calls/s, p50/p99 per tool, errors
// (thrown calls and isError results), the CPU of the daemon and of the
// proxies (cores used over the run) and resident memory. The counts run in
// rounds, each round in the other order, so that a busy machine weighs on
// each N alike; the figures are the min / median over rounds.
//   ZELVANE_COMMAND  the zelvane to measure (default: the worktree's .venv)
//   SESSIONS         the counts, comma-separated (default 1,10,30,100,300)
//   SECONDS          how long each count runs (default 10); ROUNDS (default 3)
//   MIX              calls per cycle of each session (default put:2,get:2,search:1)
//   WRITES           what the puts write, comma-separated, each run at every
//                    count of a round (default fresh): `fresh` keys never
//                    written before, `rewrite` the seeded keys again with the
//                    values they hold
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const zelvane = process.env.ZELVANE_COMMAND ?? path.join(here, '..', '..', '.venv', 'bin', 'zelvane');
const counts = (process.env.SESSIONS ?? '1,10,30,100,300').split(',').map(Number);
const seconds = Number(process.env.SECONDS ?? 10);
const rounds = Number(process.env.ROUNDS ?? 3);
const mix = (process.env.MIX ?? 'put:2,get:2,search:1').split(',').flatMap((part) => {
  const [tool, times] = part.split(':');
  return Array(Number(times ?? 1)).fill(`zelvane_${tool}`);
});
const writes = (process.env.WRITES ?? 'fresh').split(',');
const items = 1000;
const scratch = mkdtempSync(path.join(tmpdir(), 'zelvane-crowd-'));
const dataDir = path.join(scratch, 'data');
const clockTicks = 100;  // USER_HZ on Linux
const pageKiB = 4;

function percentile(values, p) {
  if (values.length === 0) return NaN;
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((s.length * p) / 100))];
}
const median = (values) => percentile(values, 50);

// CPU seconds (user + system) and resident KiB of a process; zeros once it is gone.
function usage(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const cpu = (Number(fields[11]) + Number(fields[12])) / clockTicks;
    const rss = Number(readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]) * pageKiB;
    return { cpu, rss };
  } catch {
    return { cpu: 0, rss: 0 };
  }
}

async function openSession(name) {
  const transport = new StdioClientTransport({
    command: zelvane, args: ['mcp', '--namespace', 'crowd', '--data-dir', dataDir], stderr: 'ignore',
  });
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(transport);
  return { client, pid: transport.pid };
}

const seeded = (n) => ({ key: `crowd:note:${n}`, value: `note ${n} of the crowd` });

// `run` names the count and round, so that a fresh key is never one an
// earlier run wrote.
function argumentsFor(tool, write, run, session, i) {
  const n = (session * 7919 + i * 104729) % items;
  if (tool === 'zelvane_put') {
    if (write === 'rewrite') return seeded(n);
    return { key: `crowd:${run}:s${session}:${i}`, value: `written by ${session} at ${i}` };
  }
  if (tool === 'zelvane_get') return { key: `crowd:note:${n}` };
  return { text: `note ${n}` };
}

// One count: N sessions open, then all call for `seconds`, then all close.
async function runCount(n, write, round, daemonPid) {
  const run = `r${round}n${n}${write}`;
  const sessions = [];
  for (let i = 0; i < n; i += 20) {
    const batch = [];
    for (let j = i; j < Math.min(n, i + 20); j += 1) batch.push(openSession(`crowd-${round}-${j}`));
    sessions.push(...(await Promise.all(batch)));
  }
  const latencies = Object.fromEntries(mix.map((tool) => [tool, []]));
  let errors = 0;
  let firstError = null;
  const before = { daemon: usage(daemonPid), proxies: sessions.map((s) => usage(s.pid)) };
  const clientBefore = process.cpuUsage();
  const started = performance.now();
  const deadline = started + seconds * 1000;
  await Promise.all(sessions.map(async ({ client }, s) => {
    for (let i = 0; performance.now() < deadline; i += 1) {
      const tool = mix[(i + s) % mix.length];
      const t = performance.now();
      try {
        const result = await client.callTool({ name: tool, arguments: argumentsFor(tool, write, run, s, i) });
        if (result.isError) {
          errors += 1;
          firstError ??= JSON.stringify(result.content);
        }
      } catch (error) {
        errors += 1;
        firstError ??= String(error);
      }
      latencies[tool].push(performance.now() - t);
    }
  }));
  const wall = (performance.now() - started) / 1000;
  const clientUsed = process.cpuUsage(clientBefore);
  const after = { daemon: usage(daemonPid), proxies: sessions.map((s) => usage(s.pid)) };
  await Promise.all(sessions.map(({ client }) => client.close()));
  const calls = Object.values(latencies).reduce((sum, l) => sum + l.length, 0);
  const proxyCpu = after.proxies.reduce((sum, u, i) => sum + u.cpu - before.proxies[i].cpu, 0);
  return {
    rate: calls / wall,
    tools: Object.fromEntries(Object.entries(latencies).map(([t, l]) => [t, { p50: median(l), p99: percentile(l, 99) }])),
    errors,
    firstError,
    daemonCores: (after.daemon.cpu - before.daemon.cpu) / wall,
    proxyCores: proxyCpu / wall,
    clientCores: (clientUsed.user + clientUsed.system) / 1e6 / wall,
    daemonMiB: after.daemon.rss / 1024,
    proxyMiB: median(after.proxies.map((u) => u.rss)) / 1024,
    load: loadavg()[0],
  };
}

async function main() {
  const seed = await openSession('crowd-seed');
  for (let i = 0; i < items; i += 1) {
    await seed.client.callTool({ name: 'zelvane_put', arguments: seeded(i) });
  }
  await seed.client.close();
  const daemonPid = JSON.parse(readFileSync(path.join(dataDir, 'zelvane.endpoint'), 'utf8')).pid;
  const runs = counts.flatMap((n) => writes.map((write) => ({ n, write, name: writes.length > 1 ? `${n} ${write}` : `${n}` })));
  const results = Object.fromEntries(runs.map(({ name }) => [name, []]));
  for (let r = 0; r < rounds; r += 1) {
    const order = r % 2 === 0 ? runs : [...runs].reverse();
    for (const { n, write, name } of order) {
      const got = await runCount(n, write, r, daemonPid);
      results[name].push(got);
      console.error(`round ${r + 1}, ${n} sessions, ${write} puts: ${got.rate.toFixed(0)} calls/s, ${got.errors} errors, load ${got.load.toFixed(0)}` +
        (got.firstError ? ` (first: ${got.firstError.slice(0, 200)})` : ''));
    }
  }
  const ms = (v) => v.toFixed(2);
  const minMed = (values, f) => `${f(Math.min(...values))} / ${f(median(values))}`;
  console.log(`${seconds} s a count, ${rounds} rounds, mix ${mix.join(' ')}; figures min / median over rounds`);
  for (const { name } of runs) {
    const rs = results[name];
    const tools = Object.keys(rs[0].tools).map((t) =>
      `${t.replace('zelvane_', '')} p50 ${minMed(rs.map((x) => x.tools[t].p50), ms)} p99 ${minMed(rs.map((x) => x.tools[t].p99), ms)} ms`);
    console.log(`N=${name}: ${minMed(rs.map((x) => x.rate), (v) => v.toFixed(0))} calls/s; ${tools.join('; ')}; ` +
      `errors ${rs.reduce((s, x) => s + x.errors, 0)}; daemon ${minMed(rs.map((x) => x.daemonCores), ms)} cores, ` +
      `proxies ${minMed(rs.map((x) => x.proxyCores), ms)} cores, client ${minMed(rs.map((x) => x.clientCores), ms)} cores; daemon ${minMed(rs.map((x) => x.daemonMiB), (v) => v.toFixed(0))} MiB, ` +
      `proxy ${minMed(rs.map((x) => x.proxyMiB), (v) => v.toFixed(1))} MiB each; load ${minMed(rs.map((x) => x.load), (v) => v.toFixed(0))}`);
  }
  const rate = (n) => median(results[n].map((x) => x.rate));
  const putP99 = (n) => median(results[n].map((x) => x.tools.zelvane_put?.p99 ?? NaN));
  const putP50 = (n) => median(results[n].map((x) => x.tools.zelvane_put?.p50 ?? NaN));
  if (results[10] && results[100]) console.log(`100 / 10 sessions throughput: ${(rate(100) / rate(10)).toFixed(2)} (goal >= 2.5)`);
  if (results[1] && results[100]) console.log(`put p99 at 100 / put p50 at 1: ${(putP99(100) / putP50(1)).toFixed(1)} (goal <= 10)`);
  if (writes.includes('fresh') && writes.includes('rewrite')) {
    for (const n of counts) {
      const search = (write, p) => median(results[`${n} ${write}`].map((x) => x.tools.zelvane_search?.[p] ?? NaN));
      const ratio = (p) => (search('rewrite', p) / search('fresh', p)).toFixed(2);
      console.log(`N=${n}: search under rewrites / under fresh puts: p50 ${ratio('p50')}, p99 ${ratio('p99')} (goal <= 2)`);
    }
  }
}

try {
  await main();
} finally {
  spawnSync(zelvane, ['stop', '--data-dir', dataDir], { stdio: 'ignore' });
  rmSync(scratch, { recursive: true, force: true });
}
