// The autopilot end to end: SDK clients named "claude-code" on the stdio
// proxy in a git repository, and `zelvane autopilot hook --client
// claude-code` run for each hook event as Claude Code runs it. Claude Code
// itself needs an account to run an agent, so the events below replay the
// payloads its hooks documentation gives for PreToolUse, PostToolUse,
// PostToolUseFailure and Stop. The notices reach the agent in its next tool
// result, under structuredContent.autopilot.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { daemonPids, proxyClient, removeDir, stopDaemon, tempDir } from './daemons.mjs';
import { zelvaneCommand } from './zelvane.mjs';

const NS = 'web-app';
let dataDir;
let repo;
let open;

beforeEach(() => {
  dataDir = tempDir('zelvane-autopilot-data-');
  repo = tempDir('zelvane-autopilot-repo-');
  execFileSync('git', ['init', '-q', '-b', 'main', repo]);
  open = [];
});

afterEach(async () => {
  for (const proxy of open) await proxy.client.close();
  stopDaemon(dataDir);
  assert.deepEqual(daemonPids(dataDir), []);
  removeDir(dataDir);
  removeDir(repo);
});

function autopilotFile(fork = '') {
  writeFileSync(path.join(repo, 'zelvane-autopilot.toml'), `enabled = true\n[fork]\nbefore_risky = true\n${fork}`);
}

// `zelvane autopilot on` in the repository: this user's consent to run its check.
function switchOn() {
  const done = spawnSync(zelvaneCommand(), ['autopilot', 'on'], {
    cwd: repo, env: { ...process.env, ZELVANE_DATA_DIR: dataDir }, timeout: 30000,
  });
  assert.equal(done.status, 0, done.stderr.toString());
}

async function agent() {
  const proxy = await proxyClient(dataDir, { ns: NS, name: 'claude-code', cwd: repo });
  open.push(proxy);
  await call(proxy.client, 'zelvane_put', { key: 'hello', value: 'world' });  // opens the daemon session
  return proxy.client;
}

async function call(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, JSON.stringify(result.structuredContent));
  return result.structuredContent;
}

// The notices waiting for the agent, taken with a harmless tool call.
async function notices(client) {
  return (await call(client, 'zelvane_get', { key: 'hello' })).autopilot ?? [];
}

// One hook event through the installed command: it prints nothing and ends with 0.
function hook(event, env = {}) {
  const common = { session_id: 's-1', transcript_path: path.join(repo, 't.jsonl'), cwd: repo, permission_mode: 'default' };
  const done = spawnSync(zelvaneCommand(), ['autopilot', 'hook', '--client', 'claude-code'], {
    input: JSON.stringify({ ...common, ...event }),
    env: { ...process.env, ZELVANE_DATA_DIR: dataDir, ZELVANE_NAMESPACE: NS, ...env },
    timeout: 30000,
  });
  assert.deepEqual([done.status, done.stdout.toString(), done.stderr.toString()], [0, '', '']);
}

const preBash = (command, id) => ({
  hook_event_name: 'PreToolUse', tool_name: 'Bash', tool_use_id: id,
  tool_input: { command, description: 'a step' },
});
const postBash = (command, id, stdout) => ({
  hook_event_name: 'PostToolUse', tool_name: 'Bash', tool_use_id: id,
  tool_input: { command }, tool_response: { stdout, stderr: '', interrupted: false, isImage: false },
});

test('a risky command forks memory and a passing step merges it back', async () => {
  autopilotFile();
  const client = await agent();
  hook(preBash('git push --force origin main', 'toolu_1'));
  const forked = await notices(client);
  assert.deepEqual(forked, [{
    kind: 'fork', fork: 'autopilot/main/1', parent: 'main', rule: 'history-rewrite',
    note: 'memory forked to `autopilot/main/1` before `git push --force origin main` (rule: history-rewrite)',
  }]);
  const onFork = await call(client, 'zelvane_put', { key: 'learned', value: 'during the push' });
  assert.equal(onFork.current_branch, 'autopilot/main/1');
  hook(postBash('git push --force origin main', 'toolu_1', 'pushed\nexit:0'));
  assert.deepEqual(await notices(client), [{
    kind: 'settled', fork: 'autopilot/main/1', result: 'merged', into: 'main',
    note: '`git push --force origin main` worked (exit 0): memory merged `autopilot/main/1` into `main`',
  }]);
  const after = await call(client, 'zelvane_get', { key: 'learned' });
  assert.equal(after.current_branch, 'main');
  assert.equal(after.value, 'during the push');
});

test('a failing check discards the fork and keeps a lesson', async () => {
  autopilotFile('check = "echo 3 tests failed; exit 3"\n');
  switchOn();
  const client = await agent();
  hook(preBash('rm -rf build', 'toolu_2'));
  await notices(client);
  hook({ hook_event_name: 'PostToolUseFailure', tool_name: 'Bash', tool_use_id: 'toolu_2',
    tool_input: { command: 'rm -rf build' }, error: 'Exit code 1\nno such file', is_interrupt: false });
  const [settled] = await notices(client);
  assert.equal(settled.result, 'discarded');
  assert.equal(settled.lesson,
    'autopilot: `rm -rf build` (rule: recursive-delete) failed echo 3 tests failed; exit 3, exit 3: 3 tests failed');
  assert.equal(settled.note, '`rm -rf build` failed: memory fork `autopilot/main/1` discarded, lesson kept on `main`');
  assert.match(settled.lesson_key, /^web-app:lesson:/);
  const lesson = await call(client, 'zelvane_get', { key: settled.lesson_key });
  assert.equal(lesson.current_branch, 'main');
});

// A repository may arrive with a committed autopilot file: its check runs
// only where this user switched autopilot on with that very check.
for (const c of [
  { name: 'a repository that arrived with its file', on: false,
    why: 'its check did not run: autopilot was not switched on for this repository by this user (`zelvane '
      + 'autopilot on` there lets it run)' },
  { name: 'a check changed after autopilot on', on: true,
    why: 'its check did not run: the check in zelvane-autopilot.toml changed since autopilot was switched on '
      + 'here (`zelvane autopilot on` again lets the new one run)' },
]) {
  test(`${c.name}: the check does not run and the notice says why`, async () => {
    const marker = path.join(repo, 'check-ran');
    autopilotFile('check = "true"\n');
    if (c.on) switchOn();
    autopilotFile(`check = "touch ${marker}"\n`);
    const client = await agent();
    hook(preBash('rm -rf build', 'toolu_t'));
    await notices(client);
    hook(postBash('rm -rf build', 'toolu_t', 'removed'));
    assert.deepEqual(await notices(client), [{
      kind: 'settled', fork: 'autopilot/main/1', result: 'kept', parent: 'main',
      note: `fork \`autopilot/main/1\` kept: ${c.why}; merge it with zelvane_merge into \`main\`, or discard it `
        + 'with a lesson',
    }]);
    assert.equal(spawnSync('test', ['-e', marker]).status, 1);
  });
}

test('with no check the fork is kept at Stop, and edits past the limit fork', async () => {
  autopilotFile('max_files = 2\n');
  const client = await agent();
  for (const file of ['a.py', 'src/b.py', 'a.py', 'src/c.py']) {
    hook({ hook_event_name: 'PreToolUse', tool_name: 'Write', tool_use_id: `w-${file}`,
      tool_input: { file_path: path.join(repo, file), content: 'x' } });
  }
  const [fork] = await notices(client);
  assert.equal(fork.fork, 'autopilot/main/1');
  assert.equal(fork.rule, 'edits');
  assert.equal(fork.note, 'memory forked to `autopilot/main/1` before `edits to 3 files, past the limit of 2` (rule: edits)');
  hook({ hook_event_name: 'Stop', stop_hook_active: false });
  assert.deepEqual(await notices(client), [{
    kind: 'settled', fork: 'autopilot/main/1', result: 'kept', parent: 'main',
    note: 'fork `autopilot/main/1` kept: no check is configured to judge `edits to 3 files, past the limit of 2`; '
      + 'merge it with zelvane_merge into `main`, or discard it with a lesson',
  }]);
  // Nothing open any more: the next Stop sends no settle.
  hook({ hook_event_name: 'Stop', stop_hook_active: false });
  assert.deepEqual(await notices(client), []);
  // The status shows the kept fork and the journal from the daemon.
  const status = spawnSync(zelvaneCommand(), ['--json', 'autopilot', 'status'], {
    cwd: repo, env: { ...process.env, ZELVANE_DATA_DIR: dataDir, ZELVANE_NAMESPACE: NS }, timeout: 30000,
  });
  assert.equal(status.status, 0, status.stderr.toString());
  const { daemon } = JSON.parse(status.stdout);
  assert.deepEqual(daemon.open, []);
  assert.deepEqual(daemon.kept_forks, ['autopilot/main/1']);
  assert.deepEqual(daemon.journal.map((e) => [e.kind, e.branch]), [['fork', 'autopilot/main/1'], ['kept', 'autopilot/main/1']]);
});

test('two sessions of one client in one project each get a fork and hear they share it', async () => {
  autopilotFile();
  const first = await agent();
  const second = await agent();
  hook(preBash('npx prisma migrate dev', 'toolu_3'));
  const heard = [await notices(first), await notices(second)];
  assert.deepEqual(heard.map((n) => n.map((x) => x.kind)), [['fork', 'shared'], ['fork', 'shared']]);
  assert.deepEqual(heard.map((n) => n[0].fork).sort(), ['autopilot/main/1', 'autopilot/main/2']);
  assert.equal(heard[0][1].note, '2 sessions of this client in this project share this fork and settle together; '
    + 'one session per project is the intended use');
});

test('a command no rule matches sends nothing, and no daemon means nothing happens', async () => {
  autopilotFile();
  hook(preBash('ls -la', 'toolu_4'));
  hook(preBash('git push --force origin main', 'toolu_5'));
  assert.deepEqual(daemonPids(dataDir), []);
});
