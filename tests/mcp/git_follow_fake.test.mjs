// The stdio proxy's look at git against the recording fake daemon: the exact
// cursor and follow bodies it POSTs to /autopilot around the agent's tool
// calls in a real git repository, and how it starts over after a failure or
// once following is switched off and on again.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { realpathSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { FakeDaemon, holdDataDir, publish } from './fake_daemon.mjs';
import { commitIn, gitIn } from './git.mjs';
import { proxyClient, removeDir, tempDir } from './daemons.mjs';

let dataDir;
let holder;
let repo;
let daemon;
let proxy;

const git = (...args) => gitIn(repo, ...args);
const commit = (file) => commitIn(repo, file);
const followFile = (text = 'enabled = true\n') => writeFileSync(path.join(repo, 'zelvane-autopilot.toml'), text);
const reflogSize = () => statSync(path.join(repo, '.git', 'logs', 'HEAD')).size;

beforeEach(async () => {
  dataDir = tempDir('zelvane-follow-fake-');
  repo = realpathSync(tempDir('zelvane-follow-repo-'));
  holder = await holdDataDir(dataDir);
  git('init', '-q', '-b', 'main');
  commit('a.txt');
  git('branch', 'f1');
  proxy = undefined;
});

afterEach(async () => {
  if (proxy) await proxy.client.close();
  holder.kill('SIGKILL');
  if (daemon) await daemon.close();
  removeDir(dataDir);
  removeDir(repo);
});

async function start(options = {}) {
  daemon = await new FakeDaemon(options).listen();
  publish(dataDir, holder, daemon);
  proxy = await proxyClient(dataDir, { ns: 'web', cwd: repo });
  return proxy.client;
}

const get = (client) => client.callTool({ name: 'zelvane_get', arguments: { key: 'k' } });
// The proxy's session id, as its capability names it to the daemon.
const sessionId = () => daemon.initializes()[0].message.params.capabilities.experimental['zelvane/session'].session;

function followBody(fields) {
  const gitDir = path.join(repo, '.git');
  return JSON.stringify({
    action: 'follow', session: sessionId(), namespace: 'web', repo: gitDir, worktree: gitDir,
    head: 'branch', branch: 'main', from: null, merges: [], cursor: reflogSize(), git_branches: ['f1', 'main'],
    ...fields,
  });
}

test('the first call primes the cursor and reports; later calls report only what git did', async () => {
  followFile();
  const client = await start();
  await get(client);
  assert.deepEqual(daemon.autopilot(), [
    JSON.stringify({ action: 'cursor', worktree: path.join(repo, '.git') }),
    followBody({}),
  ]);
  await get(client);
  assert.equal(daemon.autopilot().length, 2, 'nothing happened in git');

  git('switch', '-q', '-c', 'feature');
  await get(client);
  assert.equal(daemon.autopilot()[2], followBody({ branch: 'feature', from: 'main', git_branches: ['f1', 'feature', 'main'] }));

  commit('b.txt');
  git('switch', '-q', 'main');
  git('merge', '-q', 'feature');
  await get(client);
  assert.equal(daemon.autopilot()[3], followBody({
    from: 'feature', merges: [{ source: 'feature', target: 'main' }], git_branches: ['f1', 'feature', 'main'],
  }));

  git('switch', '-q', 'f1');
  commit('d.txt');
  git('checkout', '-q', '--detach', 'main');
  git('merge', '-q', '--no-edit', 'f1');  // on a detached HEAD: no branch of git's moved
  await get(client);
  assert.equal(daemon.autopilot()[4], followBody({
    head: 'detached', branch: null, git_branches: ['f1', 'feature', 'main'],
  }));
  assert.equal(daemon.calls().length, 5);
});

test("the daemon's cursor is used when it is a whole number, else the reflog's end", async () => {
  followFile();
  git('switch', '-q', 'f1');
  commit('c.txt');
  git('switch', '-q', 'main');
  git('merge', '-q', 'f1');
  const answers = [[{ cursor: 0 }, [{ source: 'f1', target: 'main' }]]];
  for (const bad of [{ cursor: -1 }, { cursor: 1.5 }, { cursor: '0' }, {}, [0]]) answers.push([bad, []]);
  for (const [answer, merges] of answers) {
    const client = await start({
      onAutopilot: (body, res, d) => d.json(res, body.action === 'cursor' ? answer : { notes: [] }),
    });
    await get(client);
    const bodies = daemon.autopilot();
    assert.equal(bodies.length, 2, JSON.stringify(answer));
    assert.deepEqual(JSON.parse(bodies[1]).merges, merges, JSON.stringify(answer));
    assert.equal(JSON.parse(bodies[1]).cursor, reflogSize());
    await proxy.client.close();
    proxy = undefined;
    await daemon.close();
    daemon = undefined;
  }
});

test('a follow report that fails starts over with a cursor request', async () => {
  followFile();
  let fail = true;
  const client = await start({
    onAutopilot: (body, res, d) => {
      if (body.action === 'follow' && fail) d.json(res, { error: 'boom' }, 500);
      else d.json(res, body.action === 'cursor' ? { cursor: null } : { notes: [] });
    },
  });
  const first = await get(client);
  assert.equal(first.isError, false);
  fail = false;
  await get(client);
  const actions = daemon.autopilot().map((b) => JSON.parse(b).action);
  assert.deepEqual(actions, ['cursor', 'follow', 'cursor', 'follow']);
});

test('following off reads no git and reports nothing; on again, it starts over', async () => {
  followFile('enabled = true\n[follow]\ngit_branch = false\n');
  const client = await start();
  await get(client);
  assert.deepEqual(daemon.autopilot(), []);
  followFile();
  await get(client);
  followFile('enabled = false\n');
  await get(client);
  rmSync(path.join(repo, 'zelvane-autopilot.toml'));
  await get(client);
  followFile();
  await get(client);
  const actions = daemon.autopilot().map((b) => JSON.parse(b).action);
  assert.deepEqual(actions, ['cursor', 'follow', 'cursor', 'follow']);
});

test('outside a git repository nothing is sent to /autopilot', async () => {
  rmSync(path.join(repo, '.git'), { recursive: true, force: true });
  followFile();
  const client = await start();
  await get(client);
  await get(client);
  assert.deepEqual(daemon.autopilot(), []);
  assert.equal(daemon.calls().length, 2);
});
