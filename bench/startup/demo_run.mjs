// `zelvane demo` as a whole, against the SDK doing the same: (1) `zelvane
// demo --fast --no-open --exit` as one process, against this script making
// the demo's 56 steps (the same tool calls in the same order, three sessions)
// with the SDK's streamable-HTTP client against a `zelvane serve` started,
// stopped and removed the same way; (2) from SIGINT during the demo's wait
// to its exit, against `zelvane stop` of the peer's daemon followed by
// `rm -rf` of its directory. One run, the two alternating; medians.
//   ZELVANE_COMMAND  the zelvane to measure (default: the worktree's .venv)
//   ROUNDS           rounds (default 5)
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const zelvane = process.env.ZELVANE_COMMAND ?? path.join(here, '..', '..', '.venv', 'bin', 'zelvane');
const rounds = Number(process.env.ROUNDS ?? 5);
const scratch = mkdtempSync(path.join(tmpdir(), 'zelvane-bench-demo-'));
const env = { ...process.env, TMPDIR: scratch, ZELVANE_BROWSER: 'none' };
const STAYS_OPEN = 'the page stays open on this store; press Ctrl+C to finish and remove it';

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The demo's script: [session, tool, arguments]; a session of null closes.
const task = (action, id) => ({ action, id });
const plan = [
  { id: 'schema', title: 'design the order schema' }, { id: 'pay', title: 'decide payments' },
  { id: 'checkout', title: 'checkout page', depends_on: ['schema'] },
  { id: 'refunds', title: 'refunds', depends_on: ['pay', 'checkout'] },
  { id: 'tax', title: 'EU tax', depends_on: ['refunds'] }, { id: 'emails', title: 'order emails', depends_on: ['refunds'] },
];
const script = [
  ['connect', 0], [0, 'zelvane_resume', {}],
  [0, 'zelvane_put', { key: 'shop:fact:auth-entry', value: 'auth lives in src/auth, entry point login.rs', sources: ['src/auth/login.rs'] }],
  [0, 'zelvane_put', { key: 'shop:decision:payments', value: 'hosted checkout: no card data on our servers; rests on fact:auth-entry' }],
  [0, 'zelvane_task', { action: 'plan', tasks: plan }], [0, 'zelvane_task', task('claim', 'schema')],
  [0, 'zelvane_task', task('done', 'schema')], [0, 'zelvane_task', task('claim', 'pay')], [0, 'zelvane_task', task('done', 'pay')],
  [0, 'zelvane_fork', { name: 'try-refunds' }],
  [0, 'zelvane_put', { key: 'shop:note:refund-cards', value: 'store card numbers so refunds can be replayed' }],
  [0, 'zelvane_discard', { name: 'try-refunds', lesson: 'storing cards for refunds breaks decision:payments: no card data on our servers' }],
  [0, 'zelvane_handoff', { summary: 'checkout works, refunds next; blocked on a sandbox account', done: ['order schema', 'payments decided'], next: ['refunds'], blockers: ['a sandbox account for the payment provider'] }],
  ['close', 0], ['connect', 1], [1, 'zelvane_resume', {}],
  [1, 'zelvane_task', task('claim', 'checkout')], [1, 'zelvane_task', task('done', 'checkout')], [1, 'zelvane_task', task('claim', 'refunds')],
  ['change'], [1, 'zelvane_get', { key: 'shop:fact:auth-entry' }], [1, 'zelvane_fork', { name: 'try-eu' }],
  [1, 'zelvane_put', { key: 'shop:decision:payments', value: 'a European provider with its own checkout page' }],
  [1, 'zelvane_checkout', { name: 'main' }],
  ['connect', 2], [2, 'zelvane_resume', {}], ['close', 2], ['close', 1],
];

function waitForEndpoint(dir) {
  const file = path.join(dir, 'zelvane.endpoint');
  return new Promise((resolve, reject) => {
    const deadline = Date.now() + 20000;
    const poll = () => {
      try {
        const endpoint = JSON.parse(readFileSync(file, 'utf8'));
        if (endpoint.port) return resolve(endpoint);
      } catch { /* not there yet */ }
      if (Date.now() > deadline) return reject(new Error('no endpoint'));
      setTimeout(poll, 25);
    };
    poll();
  });
}

// The peer: the same directory layout, a detached `zelvane serve`, the
// script through the SDK; gives [whole run ms, stop and removal ms].
async function sdkRun() {
  const start = performance.now();
  const top = mkdtempSync(path.join(scratch, 'zelvane-demo-'));
  const store = path.join(top, 'store');
  mkdirSync(path.join(top, 'repo', 'src', 'auth'), { recursive: true });
  mkdirSync(store);
  const source = path.join(top, 'repo', 'src', 'auth', 'login.rs');
  writeFileSync(source, 'pub fn login(user: &str) -> Session {\n    // the entry point\n}\n');
  const daemon = spawn(zelvane, ['serve', '--data-dir', store, '--port', '0', '--idle-timeout', '120'],
    { detached: true, stdio: 'ignore', env });
  daemon.unref();
  const endpoint = await waitForEndpoint(store);
  const url = new URL(`http://127.0.0.1:${endpoint.port}/mcp`);
  const sessions = [];
  const names = ['claude-code', 'codex-mcp-client', 'claude-code'];
  for (const step of script) {
    if (step[0] === 'connect') {
      const client = new Client({ name: 'zelvane-proxy', version: '0.3.0' }, {
        capabilities: { experimental: { 'zelvane/session': { namespace: 'shop', client: names[step[1]], session: `fake-${names[step[1]]}-${process.pid}` } } },
      });
      await client.connect(new StreamableHTTPClientTransport(url, { requestInit: { headers: { Authorization: `Bearer ${endpoint.token}` } } }));
      sessions[step[1]] = client;
    } else if (step[0] === 'close') {
      await sessions[step[1]].close();
    } else if (step[0] === 'change') {
      writeFileSync(source, 'pub fn login(user: &str, otp: &str) -> Session {\n    // the entry point, now with a second factor\n}\n');
    } else {
      const result = await sessions[step[0]].callTool({ name: step[1], arguments: step[2] });
      if (result.isError) throw new Error(`${step[1]} failed: ${JSON.stringify(result.content)}`);
    }
  }
  const stopping = performance.now();
  spawnSync(zelvane, ['stop', '--data-dir', store], { env });
  rmSync(top, { recursive: true, force: true });
  const end = performance.now();
  return [end - start, end - stopping];
}

function demoRun() {
  const start = performance.now();
  const done = spawnSync(zelvane, ['demo', '--fast', '--no-open', '--exit'], { env });
  if (done.status !== 0) throw new Error(`demo: ${done.stderr}`);
  return performance.now() - start;
}

// SIGINT once the page "stays open"; the time to the demo's exit.
function demoInterrupt() {
  return new Promise((resolve, reject) => {
    const child = spawn(zelvane, ['demo', '--fast', '--no-open'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    let seen = '';
    let sent = 0;
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      if (!sent && seen.includes(STAYS_OPEN)) {
        sent = performance.now();
        child.kill('SIGINT');
      }
    });
    child.on('exit', (code) => (code === 0 && sent ? resolve(performance.now() - sent) : reject(new Error(`exit ${code}`))));
  });
}

try {
  const figures = { demo: [], sdk: [], interrupt: [], stopRemove: [] };
  for (let r = 0; r < rounds; r += 1) {
    figures.demo.push(demoRun());
    const [whole, stopRemove] = await sdkRun();
    figures.sdk.push(whole);
    figures.stopRemove.push(stopRemove);
    figures.interrupt.push(await demoInterrupt());
  }
  const m = Object.fromEntries(Object.entries(figures).map(([k, v]) => [k, median(v)]));
  console.log(`zelvane demo --fast --no-open --exit:     ${m.demo.toFixed(0)} ms`);
  console.log(`the same steps with the SDK, serve, stop: ${m.sdk.toFixed(0)} ms`);
  console.log(`SIGINT during the wait to the exit:       ${m.interrupt.toFixed(0)} ms`);
  console.log(`zelvane stop, then rm -rf:                ${m.stopRemove.toFixed(0)} ms`);
  console.log(`demo / SDK:              ${(m.demo / m.sdk).toFixed(2)}  (goal <= 1)`);
  console.log(`interrupt / stop+remove: ${(m.interrupt / m.stopRemove).toFixed(2)}  (goal <= 1.2)`);
  const left = spawnSync('ls', [scratch], { encoding: 'utf8' }).stdout.trim();
  if (left) console.log(`left behind in ${scratch}: ${left}`);
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
