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
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { clients } from './clients.mjs';
import { codexAppServer, Machine, run as runProgram, succeeded, waitFor, zelvane } from './machine.mjs';

let machine;
let home;
let project;
let dataDir;

beforeEach(() => {
  machine = new Machine(clients.filter((c) => c.id === 'claude-code' || c.id === 'codex'));
  ({ home, project } = machine);
  dataDir = path.join(machine.root, 'data');
});

afterEach(async () => {
  await runProgram(zelvane, ['stop', '--data-dir', dataDir], { env: machine.env(), timeout: 30000 });
  await machine.stop();
});

const run = async (command, args) => succeeded(await machine.client(command, args));

test('Codex loads the sixteen tools and puts and gets through them', async () => {
  await run('codex', ['mcp', 'add', 'zelvane', '--env', `ZELVANE_DATA_DIR=${dataDir}`, '--', zelvane, 'mcp']);
  const codex = codexAppServer(machine);
  try {
    await codex.ask('initialize', { clientInfo: { name: 'zelvane-tests', version: '0' } });
    codex.notify('initialized');
    const server = await waitFor('codex to start zelvane', async () => {
      const status = await codex.ask('mcpServerStatus/list', {});
      const s = status.data.find((x) => x.name === 'zelvane');
      return s && (Object.keys(s.tools ?? {}).length > 0 || s.toolsError) ? s : undefined;
    });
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

test('Claude Code connects to zelvane mcp in a trusted folder', async () => {
  await run('claude', ['mcp', 'add', '--scope', 'user', 'zelvane', '-e', `ZELVANE_DATA_DIR=${dataDir}`, '--', zelvane, 'mcp']);
  const configFile = path.join(home, '.claude.json');
  const config = JSON.parse(readFileSync(configFile, 'utf8'));
  config.projects = { ...config.projects, [project]: { ...config.projects?.[project], hasTrustDialogAccepted: true } };
  writeFileSync(configFile, JSON.stringify(config, null, 2));
  const debugFile = path.join(machine.root, 'claude-debug.txt');
  const shown = await run('claude', ['--debug-file', debugFile, 'mcp', 'get', 'zelvane']);
  assert.match(shown, /Status: ✔ Connected/, shown);
  const debug = readFileSync(debugFile, 'utf8');
  assert.match(debug, /"negotiatedProtocolVersion":"2026-07-28"/);
  assert.doesNotMatch(debug, /omits required fields/);
});

// `zelvane init` registers the server with the real CLIs; `zelvane doctor`
// then asks each CLI itself and finds this program registered.
test('zelvane doctor reads the registrations of zelvane init from the real CLIs', async () => {
  const policy = path.join(machine.root, 'policy.toml');
  writeFileSync(policy, '');
  const env = machine.env({ ZELVANE_HOME: home, ZELVANE_DATA_DIR: dataDir, ZELVANE_POLICY_FILE: policy });
  const zel = (args) => runProgram(zelvane, args, { cwd: project, env, timeout: 120000 });
  const before = JSON.parse((await zel(['doctor', '--json'])).stdout);
  const claudeBefore = before.clients.find((c) => c.id === 'claude-code');
  assert.deepEqual([claudeBefore.installed, claudeBefore.registered], [true, false]);
  assert.equal(before.needs_init, true);

  const init = await zel(['init', '--client', 'claude-code', '--client', 'codex']);
  assert.equal(init.status, 0, init.stderr + init.stdout);
  const doctor = await zel(['doctor', '--json']);
  assert.equal(doctor.status, 0, doctor.stderr);
  const report = JSON.parse(doctor.stdout);
  const byId = Object.fromEntries(report.clients.map((c) => [c.id, c]));
  assert.deepEqual([byId['claude-code'].registered, byId['claude-code'].checked],
    [true, { how: 'command', detail: 'claude mcp get zelvane' }]);
  assert.deepEqual([byId.codex.registered, byId.codex.checked],
    [true, { how: 'file', detail: path.join(home, '.codex', 'config.toml') }]);
  assert.equal(report.needs_init, false);
  const text = (await zel(['doctor'])).stdout;
  assert.match(text, /\n {2}Claude Code +registered\n/);
  assert.match(text, /\nEvery detected client has Zelvane registered\.\n/);
});

// `zelvane init` as a person runs it, with ZELVANE_HOME the agent's HOME.
async function init(launch) {
  const env = machine.env({ ZELVANE_HOME: home });
  if (launch) env.ZELVANE_LAUNCH = JSON.stringify(launch);
  const r = await runProgram(zelvane, ['init', '--client', 'codex', '--client', 'claude-code'], { cwd: project, env, timeout: 180000 });
  assert.equal(r.status, 0, `zelvane init: ${r.stderr}${r.stdout}`);
  return r.stdout;
}

test('zelvane init registers with Claude Code and Codex, then finds itself, then repoints', async () => {
  const first = await init();
  assert.match(first, /Claude Code {4}ran {16}claude mcp add --scope user zelvane -- \S+ mcp\n/, first);
  assert.match(first, /Codex CLI {6}ran {16}codex mcp add zelvane -- \S+ mcp\n/, first);
  assert.match(await run('claude', ['mcp', 'get', 'zelvane']), new RegExp(`Command: ${zelvane.replace(/[.]/g, '\\.')}\n`));
  assert.match(await run('codex', ['mcp', 'list']), /zelvane +\S*zelvane +mcp/);

  const second = await init();
  assert.match(second, /Claude Code {4}already registered `claude mcp get zelvane` says so\n/, second);
  assert.ok(second.includes(`  Codex CLI      already registered ${path.join(home, '.codex', 'config.toml')}\n`), second);
  assert.match(second, /Nothing to change: every client found already has this Zelvane\./);

  const moved = await init(['/moved/zelvane']);
  assert.match(moved, /Claude Code {4}repointed {10}was \S+; now claude mcp add --scope user zelvane -- \/moved\/zelvane mcp\n/, moved);
  assert.match(moved, /Codex CLI {6}repointed {10}was \S+; now codex mcp add zelvane -- \/moved\/zelvane mcp\n/, moved);
  assert.match(await run('claude', ['mcp', 'get', 'zelvane']), /Command: \/moved\/zelvane\n/);
  assert.match(await run('codex', ['mcp', 'list']), /zelvane +\/moved\/zelvane +mcp/);
});
