// Real agent CLIs, installed pinned from npm, register `zelvane mcp` the way a
// user would and connect to it: Codex through `codex app-server` (its server
// status, then a put and a get through its tool calls) and Claude Code
// through `claude mcp get`; `zelvane doctor` then asks both CLIs whether it
// is registered. `zelvane init` registers with both through their own
// commands, finds itself registered on a second run, and repoints both after
// the program moved. Each runs offline with a HOME, a project and a
// data directory of its own; every daemon started is stopped at the end.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '..', '..');
const bin = path.join(here, 'node_modules', '.bin');
const zelvane = process.env.ZELVANE_COMMAND ?? path.join(repoRoot, '.venv', 'bin', 'zelvane');

let scratch;
let home;
let project;
let dataDir;

beforeEach(() => {
  if (!existsSync(zelvane)) throw new Error(`no zelvane at ${zelvane}: run scripts/install.sh first`);
  scratch = mkdtempSync(path.join(tmpdir(), 'zelvane-agents-'));
  home = path.join(scratch, 'home');
  project = path.join(scratch, 'project');
  dataDir = path.join(scratch, 'data');
  for (const dir of [home, project]) mkdirSync(dir);
});

afterEach(() => {
  spawnSync(zelvane, ['stop', '--data-dir', dataDir], { timeout: 30000 });
  rmSync(scratch, { recursive: true, force: true });
});

// The environment of an agent CLI: only what it needs, no proxy, no key.
function agentEnv() {
  return { PATH: `${bin}:${path.dirname(process.execPath)}:/usr/bin:/bin`, HOME: home, TERM: 'dumb', NO_COLOR: '1' };
}

function run(command, args) {
  const r = spawnSync(path.join(bin, command), args,
    { cwd: project, env: agentEnv(), encoding: 'utf8', timeout: 60000, stdio: ['ignore', 'pipe', 'pipe'] });
  assert.equal(r.status, 0, `${command} ${args.join(' ')}: ${r.stderr}${r.stdout}`);
  return r.stdout;
}

// `codex app-server` over JSON lines: `ask` sends a request and gives its
// result (or throws its error), `close` ends it.
function appServer() {
  const child = spawn(path.join(bin, 'codex'), ['app-server'], { cwd: project, env: agentEnv(), stdio: ['pipe', 'pipe', 'pipe'] });
  const waiting = new Map();
  let pending = '';
  let stderr = '';
  let nextId = 1;
  child.stderr.on('data', (d) => { stderr += d; });
  child.stdout.on('data', (d) => {
    pending += d;
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, nl);
      pending = pending.slice(nl + 1);
      let message;
      try { message = JSON.parse(line); } catch { continue; }
      if (message.id !== undefined && waiting.has(message.id) && !message.method) waiting.get(message.id)(message);
    }
  });
  const ended = new Promise((resolve) => child.on('close', resolve));
  const send = (message) => child.stdin.write(`${JSON.stringify(message)}\n`);
  return {
    async ask(method, params) {
      const id = nextId++;
      const answered = new Promise((resolve) => waiting.set(id, resolve));
      send({ id, method, params });
      const timeout = new Promise((_, reject) => setTimeout(() => reject(new Error(`${method}: no answer; ${stderr}`)), 60000).unref());
      const answer = await Promise.race([answered, timeout,
        ended.then(() => { throw new Error(`codex app-server ended: ${stderr}`); })]);
      if (answer.error) throw new Error(`${method}: ${JSON.stringify(answer.error)}`);
      return answer.result;
    },
    notify(method) { send({ method }); },
    async close() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await ended;
      clearTimeout(timer);
    },
  };
}

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

test('Codex loads the sixteen tools and puts and gets through them', async () => {
  run('codex', ['mcp', 'add', 'zelvane', '--env', `ZELVANE_DATA_DIR=${dataDir}`, '--', zelvane, 'mcp']);
  const codex = appServer();
  try {
    await codex.ask('initialize', { clientInfo: { name: 'zelvane-tests', version: '0' } });
    codex.notify('initialized');
    let server;
    for (let i = 0; i < 100; i += 1) {
      const status = await codex.ask('mcpServerStatus/list', {});
      server = status.data.find((s) => s.name === 'zelvane');
      if (server && (Object.keys(server.tools ?? {}).length > 0 || server.toolsError)) break;
      await sleep(200);
    }
    assert.ok(server, 'codex lists no zelvane server');
    assert.equal(server.toolsError ?? null, null, JSON.stringify(server.toolsError));
    assert.equal(Object.keys(server.tools).length, 16);

    const { thread } = await codex.ask('thread/start', { cwd: project });
    const call = (tool, args) => codex.ask('mcpServer/tool/call', { server: 'zelvane', threadId: thread.id, tool, arguments: args });
    const put = await call('zelvane_put', { key: 'project:decision:db', value: 'postgres' });
    assert.notEqual(put.isError, true, JSON.stringify(put));
    const got = await call('zelvane_get', { key: 'project:decision:db' });
    assert.equal(got.structuredContent.value, 'postgres', JSON.stringify(got));
    assert.equal(got.structuredContent.written_by, 'codex-mcp-client');
  } finally {
    await codex.close();
  }
});

test('Claude Code connects to zelvane mcp in a trusted folder', () => {
  run('claude', ['mcp', 'add', '--scope', 'user', 'zelvane', '-e', `ZELVANE_DATA_DIR=${dataDir}`, '--', zelvane, 'mcp']);
  const configFile = path.join(home, '.claude.json');
  const config = JSON.parse(readFileSync(configFile, 'utf8'));
  config.projects = { ...config.projects, [project]: { ...config.projects?.[project], hasTrustDialogAccepted: true } };
  writeFileSync(configFile, JSON.stringify(config, null, 2));
  const debugFile = path.join(scratch, 'claude-debug.txt');
  const shown = run('claude', ['--debug-file', debugFile, 'mcp', 'get', 'zelvane']);
  assert.match(shown, /Status: ✔ Connected/, shown);
  const debug = readFileSync(debugFile, 'utf8');
  assert.match(debug, /"negotiatedProtocolVersion":"2026-07-28"/);
  assert.doesNotMatch(debug, /omits required fields/);
});

// `zelvane init` registers the server with the real CLIs; `zelvane doctor`
// then asks each CLI itself and finds this program registered.
test('zelvane doctor reads the registrations of zelvane init from the real CLIs', () => {
  const policy = path.join(scratch, 'policy.toml');
  writeFileSync(policy, '');
  const env = { ...agentEnv(), ZELVANE_HOME: home, ZELVANE_DATA_DIR: dataDir, ZELVANE_POLICY_FILE: policy };
  const zel = (args) => spawnSync(zelvane, args, { cwd: project, env, encoding: 'utf8', timeout: 120000 });
  const before = JSON.parse(zel(['doctor', '--json']).stdout);
  const claudeBefore = before.clients.find((c) => c.id === 'claude-code');
  assert.deepEqual([claudeBefore.installed, claudeBefore.registered], [true, false]);
  assert.equal(before.needs_init, true);

  const init = zel(['init', '--client', 'claude-code', '--client', 'codex']);
  assert.equal(init.status, 0, init.stderr + init.stdout);
  const doctor = zel(['doctor', '--json']);
  assert.equal(doctor.status, 0, doctor.stderr);
  const report = JSON.parse(doctor.stdout);
  const byId = Object.fromEntries(report.clients.map((c) => [c.id, c]));
  assert.deepEqual([byId['claude-code'].registered, byId['claude-code'].checked],
    [true, { how: 'command', detail: 'claude mcp get zelvane' }]);
  assert.deepEqual([byId.codex.registered, byId.codex.checked], [true, { how: 'command', detail: 'codex mcp list' }]);
  assert.equal(report.needs_init, false);
  const text = zel(['doctor']).stdout;
  assert.match(text, /\n {2}Claude Code +registered\n/);
  assert.match(text, /\nEvery detected client has Zelvane registered\.\n/);
});

// `zelvane init` as a person runs it, with ZELVANE_HOME the agent's HOME.
function init(launch) {
  const env = { ...agentEnv(), ZELVANE_HOME: home };
  if (launch) env.ZELVANE_LAUNCH = JSON.stringify(launch);
  const r = spawnSync(zelvane, ['init', '--client', 'codex', '--client', 'claude-code'],
    { cwd: project, env, encoding: 'utf8', timeout: 180000, stdio: ['ignore', 'pipe', 'pipe'] });
  assert.equal(r.status, 0, `zelvane init: ${r.stderr}${r.stdout}`);
  return r.stdout;
}

test('zelvane init registers with Claude Code and Codex, then finds itself, then repoints', () => {
  const first = init();
  assert.match(first, /Claude Code {4}ran {16}claude mcp add --scope user zelvane -- \S+ mcp\n/, first);
  assert.match(first, /Codex CLI {6}ran {16}codex mcp add zelvane -- \S+ mcp\n/, first);
  assert.match(run('claude', ['mcp', 'get', 'zelvane']), new RegExp(`Command: ${zelvane.replace(/[.]/g, '\\.')}\n`));
  assert.match(run('codex', ['mcp', 'list']), /zelvane +\S*zelvane +mcp/);

  const second = init();
  assert.match(second, /Claude Code {4}already registered `claude mcp get zelvane` says so\n/, second);
  assert.match(second, /Codex CLI {6}already registered `codex mcp list` says so\n/, second);
  assert.match(second, /Nothing to change: every client found already has this Zelvane\./);

  const moved = init(['/moved/zelvane']);
  assert.match(moved, /Claude Code {4}repointed {10}was \S+; now claude mcp add --scope user zelvane -- \/moved\/zelvane mcp\n/, moved);
  assert.match(moved, /Codex CLI {6}repointed {10}was \S+; now codex mcp add zelvane -- \/moved\/zelvane mcp\n/, moved);
  assert.match(run('claude', ['mcp', 'get', 'zelvane']), /Command: \/moved\/zelvane\n/);
  assert.match(run('codex', ['mcp', 'list']), /zelvane +\/moved\/zelvane +mcp/);
});
