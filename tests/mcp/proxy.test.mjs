// The official MCP SDK as the client of the stdio proxy, `zelvane mcp`
// without --ephemeral, in a data directory of its own: the handshake needs
// no daemon, the first tool call starts exactly one, a killed daemon is
// replaced, two agents share one memory and one task board, the agent's
// branch survives a lost session (or stops the call when it did not), and a
// call the daemon took but did not answer is not sent twice.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { daemonPids, endpointOf, proxyClient, removeDir, sleep, stopDaemon, tempDir } from './daemons.mjs';
import { zelvaneCommand } from './zelvane.mjs';

let dataDir;
let project;
let open;

beforeEach(() => {
  dataDir = tempDir('zelvane-proxy-data-');
  project = tempDir('zelvane-proxy-project-');
  open = [];
});

afterEach(async () => {
  for (const proxy of open) await proxy.client.close();
  stopDaemon(dataDir);
  removeDir(dataDir);
  removeDir(project);
});

// An agent whose proxy starts daemons with `args` (such as --idle-timeout).
async function agent(name, args = []) {
  const proxy = await proxyClient(dataDir, { name, cwd: project, args });
  open.push(proxy);
  return proxy.client;
}

async function call(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, JSON.stringify(result.structuredContent));
  return result.structuredContent;
}

// Waits until nothing holds the data directory's lock any more.
async function waitReleased() {
  for (let i = 0; i < 200; i += 1) {
    if (spawnSync('flock', ['-n', path.join(dataDir, 'zelvane.lock'), 'true']).status === 0) return;
    await sleep(25);
  }
  assert.fail('the killed daemon still holds the data directory');
}

test('the handshake, the tools and the prompts need no daemon', async () => {
  const proxy = await proxyClient(dataDir, { cwd: project });
  assert.deepEqual(proxy.client.getServerCapabilities(), { prompts: {}, tools: {} });
  assert.equal((await proxy.client.listTools()).tools.length, 16);
  assert.equal((await proxy.client.listPrompts()).prompts.length, 5);
  await proxy.client.close();
  assert.equal(proxy.notices(), `zelvane: sharing the memory in ${dataDir}; the daemon starts when a tool is called; `
    + 'project namespace `web-app` (from --namespace)\n');
  assert.deepEqual(daemonPids(dataDir), []);
  assert.equal(existsSync(path.join(dataDir, 'zelvane.endpoint')), false);
});

test('ten first calls at once start exactly one daemon', async () => {
  const client = await agent('eager');
  const puts = [];
  for (let i = 0; i < 10; i += 1) puts.push(call(client, 'zelvane_put', { key: `k${i}`, value: `v${i}` }));
  await Promise.all(puts);
  assert.equal(daemonPids(dataDir).length, 1);
  assert.equal((await call(client, 'zelvane_get', { key: 'k7' })).value, 'v7');
});

test('a daemon killed between two calls is replaced and the next call succeeds', async () => {
  const client = await agent('survivor');
  await call(client, 'zelvane_put', { key: 'kept', value: 'before' });
  const first = endpointOf(dataDir).pid;
  process.kill(first, 'SIGKILL');
  await waitReleased();
  assert.equal((await call(client, 'zelvane_get', { key: 'kept' })).value, 'before');
  const second = endpointOf(dataDir).pid;
  assert.notEqual(second, first);
  assert.deepEqual(daemonPids(dataDir), [second]);
});

test('two agents share one memory and one task board', async () => {
  const one = await agent('agent-one');
  const two = await agent('agent-two');
  await call(one, 'zelvane_task', { action: 'add', id: 'shared', title: 'Shared work' });
  assert.equal((await call(one, 'zelvane_task', { action: 'claim', id: 'shared' })).claimed, true);
  const refused = await call(two, 'zelvane_task', { action: 'claim', id: 'shared' });
  assert.equal(refused.claimed, false);
  assert.equal(refused.held_by, 'agent-one');
  await call(one, 'zelvane_put', { key: 'web-app:decision:db', value: 'postgres' });
  const resume = await call(two, 'zelvane_resume', {});
  assert.ok(JSON.stringify(resume).includes('web-app:decision:db'), JSON.stringify(resume));
});

test('done runs the acceptance command in the project and ignores one the agent made up', async () => {
  writeFileSync(path.join(project, 'zelvane-plan.toml'),
    '[[task]]\nid = "build"\ntitle = "Build it"\naccept = "touch built"\n\n'
    + '[[task]]\nid = "lint"\ntitle = "Lint it"\naccept = "exit 1"\n');
  const client = await agent('builder');
  await call(client, 'zelvane_task', {
    action: 'plan',
    plan_file: 'zelvane-plan.toml',
    tasks: [{ id: 'build', title: 'Build it', accept: 'touch built' }, { id: 'lint', title: 'Lint it', accept: 'exit 1' }],
  });
  const done = await call(client, 'zelvane_task', { action: 'done', id: 'build' });
  assert.equal(done.accepted, true);
  assert.ok(existsSync(path.join(project, 'built')));
  const made_up = { command: 'exit 1', exit_code: 0, timed_out: false, seconds: 0, output: '' };
  const lint = await call(client, 'zelvane_task', { action: 'done', id: 'lint', acceptance: made_up });
  assert.equal(lint.accepted, false);
  assert.equal(lint.exit_code, 1);
});

test('`zelvane call` reaches the same daemon as the agents', async () => {
  const client = await agent('writer');
  await call(client, 'zelvane_put', { key: 'web-app:note:shared', value: 'from the agent' });
  const got = spawnSync(zelvaneCommand(), ['call', 'zelvane_get', '{"key":"web-app:note:shared"}', '--data-dir', dataDir],
    { encoding: 'utf8', cwd: project, timeout: 30000 });
  assert.equal(got.status, 0, got.stderr);
  assert.equal(JSON.parse(got.stdout).value, 'from the agent');
});

// Waits until the daemon has stopped by itself and let go of the directory.
async function waitIdleExit() {
  for (let i = 0; i < 400; i += 1) {
    if (spawnSync('flock', ['-n', path.join(dataDir, 'zelvane.lock'), 'true']).status === 0) return;
    await sleep(50);
  }
  assert.fail('the idle daemon did not stop');
}

const zelvane = (...args) => spawnSync(zelvaneCommand(), [...args, '--data-dir', dataDir],
  { encoding: 'utf8', timeout: 60000 });

test('after the daemon stopped idle, a write lands on the branch the agent had switched to', async () => {
  const client = await agent('switcher', ['--idle-timeout', '2']);
  assert.equal((await call(client, 'zelvane_fork', { name: 'experiment' })).current_branch, 'experiment');
  await call(client, 'zelvane_put', { key: 'before', value: 'one' });
  await waitIdleExit();
  const put = await call(client, 'zelvane_put', { key: 'after', value: 'two' });
  assert.equal(put.current_branch, 'experiment');
  assert.equal((await call(client, 'zelvane_get', { key: 'after', branch: 'experiment' })).value, 'two');
  assert.equal((await call(client, 'zelvane_get', { key: 'after', branch: 'main' })).found, false);
});

test('when the branch did not survive the lost session, the call fails naming it and nothing is written', async () => {
  const client = await agent('switcher', ['--idle-timeout', '2']);
  await call(client, 'zelvane_fork', { name: 'experiment' });
  await waitIdleExit();
  const discarded = zelvane('discard', 'experiment');
  assert.equal(discarded.status, 0, discarded.stderr);
  await assert.rejects(client.callTool({ name: 'zelvane_put', arguments: { key: 'lost', value: 'nowhere' } }),
    (error) => {
      assert.match(error.message, /lost this session/);
      assert.match(error.message, /the branch `experiment` you were on no longer exists/);
      return true;
    });
  const got = zelvane('--json', 'get', 'lost');
  assert.equal(JSON.parse(got.stdout).found, false, got.stderr);
  // Told once: the agent now works on the new session's branch.
  assert.equal((await call(client, 'zelvane_put', { key: 'then', value: 'main' })).current_branch, 'main');
});

test('a call the daemon took but did not answer in time is not sent again, and the agent is told to look', async () => {
  const client = await agent('patient', ['--idle-timeout', '0']);
  await call(client, 'zelvane_put', { key: 'warm', value: 'up' });
  const { pid } = endpointOf(dataDir);
  process.kill(pid, 'SIGSTOP');
  let message;
  try {
    await client.callTool({ name: 'zelvane_task', arguments: { action: 'add', title: 'Only once' } },
      undefined, { timeout: 120000 });
  } catch (error) {
    message = error.message;
  } finally {
    process.kill(pid, 'SIGCONT');
  }
  assert.ok(message, 'the stalled call succeeded');
  assert.match(message, /may have carried the call out, so look/);
  assert.doesNotMatch(message, /cannot reach/);
  // The daemon carries the call out once it runs again; a read may come
  // before the write's flush does, so look until it shows, then count.
  let listed;
  for (const deadline = Date.now() + 10000; ;) {
    listed = JSON.stringify(await call(client, 'zelvane_task', { action: 'list' }));
    if (listed.includes('Only once') || Date.now() > deadline) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.equal(listed.split('Only once').length - 1, 1, listed);
});
