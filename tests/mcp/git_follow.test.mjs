// Memory follows git, end to end: an SDK client on the installed `zelvane
// mcp` in a real repository with an autopilot file, a real daemon, and real
// `git switch`, `git merge` and `git checkout --detach` between tool calls.
// Each move of git reaches the agent as a notice in its next tool result,
// under structuredContent.autopilot, and moves where its memory writes go.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { realpathSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { daemonPids, proxyClient, removeDir, stopDaemon, tempDir } from './daemons.mjs';
import { commitIn, gitIn } from './git.mjs';
import { zelvaneCommand } from './zelvane.mjs';

const NS = 'web-app';
let dataDir;
let repo;
let proxy;

const git = (...args) => gitIn(repo, ...args);
const commit = (file) => commitIn(repo, file);

beforeEach(() => {
  dataDir = tempDir('zelvane-follow-data-');
  repo = realpathSync(tempDir('zelvane-follow-repo-'));
  git('init', '-q', '-b', 'main');
  commit('a.txt');
  writeFileSync(path.join(repo, 'zelvane-autopilot.toml'), 'enabled = true\n[follow]\ngit_branch = true\n');
  proxy = undefined;
});

afterEach(async () => {
  if (proxy) await proxy.client.close();
  stopDaemon(dataDir);
  assert.deepEqual(daemonPids(dataDir), []);
  removeDir(dataDir);
  removeDir(repo);
});

async function call(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, JSON.stringify(result.structuredContent));
  return result.structuredContent;
}

const put = (client, key, value) => call(client, 'zelvane_put', { key, value });
const notices = (content) => content.autopilot ?? [];

function status() {
  const done = spawnSync(zelvaneCommand(), ['--json', 'autopilot', 'status'], {
    cwd: repo, env: { ...process.env, ZELVANE_DATA_DIR: dataDir, ZELVANE_NAMESPACE: NS }, timeout: 30000,
  });
  assert.equal(done.status, 0, done.stderr.toString());
  return JSON.parse(done.stdout).daemon;
}

test('branch switches, merges and a detached HEAD in git move memory with them', async () => {
  proxy = await proxyClient(dataDir, { ns: NS, name: 'claude-code', cwd: repo });
  const client = proxy.client;
  assert.deepEqual(notices(await put(client, 'hello', 'on main')), []);

  git('switch', '-q', '-c', 'feature');
  assert.deepEqual(notices(await put(client, 'idea', 'on feature')), [{
    kind: 'follow', branch: 'feature', from: 'main', note: 'memory forked `feature` from `main` with git',
  }]);
  commit('b.txt');
  assert.deepEqual(notices(await call(client, 'zelvane_get', { key: 'idea' })), []);

  git('switch', '-q', 'main');
  const onMain = await call(client, 'zelvane_get', { key: 'idea' });
  assert.deepEqual(notices(onMain), [{ kind: 'follow', branch: 'main', note: 'memory switched to `main` with git' }]);
  assert.equal(onMain.found, false, JSON.stringify(onMain));

  git('merge', '-q', 'feature');
  const merged = await call(client, 'zelvane_get', { key: 'idea' });
  assert.deepEqual(notices(merged), [{
    kind: 'merge', source: 'feature', target: 'main', result: 'fast-forward',
    note: 'memory merged `feature` into `main` with git (fast-forward)',
  }]);
  assert.equal(merged.value, 'on feature', JSON.stringify(merged));

  git('checkout', '-q', '--detach');
  const detached = [{ kind: 'detached', branch: 'main', note: 'git HEAD is detached; memory stays on `main`' }];
  assert.deepEqual(notices(await put(client, 'while-detached', 'x')), detached);
  git('checkout', '-q', 'HEAD~1');
  assert.deepEqual(notices(await put(client, 'still-detached', 'x')), []);

  // Deleted in git, `feature` is an orphan that status shows with its commands.
  git('switch', '-q', 'main');
  git('branch', '-q', '-D', 'feature');
  await put(client, 'back', 'x');
  const view = status();
  assert.deepEqual(view.orphans.map((o) => o.branch), ['feature']);
  assert.deepEqual(view.journal.map((e) => [e.kind, e.branch]), [
    ['follow', 'feature'], ['follow', 'main'], ['merge', 'main'], ['detached', 'main'],
  ]);
});

test('a new session resumes the reflog where the last one stopped', async () => {
  proxy = await proxyClient(dataDir, { ns: NS, name: 'claude-code', cwd: repo });
  await put(proxy.client, 'hello', 'on main');
  git('switch', '-q', '-c', 'topic');
  commit('c.txt');
  await put(proxy.client, 'idea', 'on topic');
  git('switch', '-q', 'main');
  await call(proxy.client, 'zelvane_get', { key: 'hello' });
  await proxy.client.close();
  // While no session runs, git merges the branch.
  git('merge', '-q', 'topic');
  proxy = await proxyClient(dataDir, { ns: NS, name: 'claude-code', cwd: repo });
  const resumed = await call(proxy.client, 'zelvane_get', { key: 'idea' });
  assert.deepEqual(notices(resumed).map((n) => [n.kind, n.source, n.target]), [['merge', 'topic', 'main']]);
  assert.equal(resumed.value, 'on topic');
});
