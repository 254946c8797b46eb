// The task board through `zelvane_task`, with the official MCP SDK as the
// client of `zelvane mcp --ephemeral` started in a project of its own: plans,
// claims, done with the acceptance command run by the server under the
// plan-file rule, and the refusal of results an agent made up.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { zelvaneCommand, serverArgs, NAMESPACE } from './zelvane.mjs';

const PLAN = `description = "ship"

[[task]]
id = "build"
title = "Build it"
accept = "touch built"

[[task]]
id = "ship"
title = "Ship it"
depends_on = ["build"]

[[task]]
id = "lint"
title = "Lint it"
accept = "echo 'lint: 3 problems'; exit 1"

[[task]]
id = "serve"
title = "Serve it"
accept = "sleep 37 & echo started"
`;

const PLAN_TASKS = [
  { id: 'build', title: 'Build it', accept: 'touch built' },
  { id: 'ship', title: 'Ship it', depends_on: ['build'] },
  { id: 'lint', title: 'Lint it', accept: "echo 'lint: 3 problems'; exit 1" },
  { id: 'serve', title: 'Serve it', accept: 'sleep 37 & echo started' },
];

let project;
let client;

beforeEach(async () => {
  project = mkdtempSync(path.join(tmpdir(), 'zelvane-task-'));
  writeFileSync(path.join(project, 'zelvane-plan.toml'), PLAN);
  const transport = new StdioClientTransport({
    command: zelvaneCommand(), args: serverArgs(), cwd: project, stderr: 'pipe',
  });
  client = new Client({ name: 'board-suite', version: '1.0.0' });
  await client.connect(transport);
});

afterEach(async () => {
  await client.close();
  rmSync(project, { recursive: true, force: true });
});

async function task(args) {
  const result = await client.callTool({ name: 'zelvane_task', arguments: args });
  assert.equal(result.isError, false, JSON.stringify(result.structuredContent));
  return result.structuredContent;
}

const planned = () => task({ action: 'plan', tasks: PLAN_TASKS, plan_file: 'zelvane-plan.toml' });

test('a plan is written in one commit and lists what is ready', async () => {
  const plan = await planned();
  assert.deepEqual(Object.keys(plan),
    ['action', 'namespace', 'written', 'replaced', 'ready', 'plan_file', 'commit', 'current_branch']);
  assert.equal(plan.namespace, NAMESPACE);
  assert.deepEqual(plan.written, ['build', 'ship', 'lint', 'serve']);
  assert.deepEqual(plan.ready, ['build', 'lint', 'serve']);
  assert.match(plan.commit, /^[0-9a-f]{64}$/);
  const blocked = await task({ action: 'list', status: 'blocked' });
  assert.deepEqual(blocked.tasks.map((t) => [t.id, t.blocked_by]), [['ship', ['build']]]);
});

test('claim, renew and the lease the board grants', async () => {
  await planned();
  const claim = await task({ action: 'claim', id: 'build', lease_seconds: 5000 });
  assert.deepEqual(Object.keys(claim), ['action', 'key', 'claimed', 'lease_seconds', 'commit', 'current_branch']);
  assert.equal(claim.key, `${NAMESPACE}:task:build`);
  assert.equal(claim.lease_seconds, 3600);
  const renew = await task({ action: 'renew', id: 'build' });
  assert.equal(renew.renewed, true);
  const claimed = await task({ action: 'list', status: 'claimed' });
  assert.equal(claimed.tasks[0].held_by, 'board-suite');
});

test('done runs the acceptance command in the project and reports what became ready', async () => {
  await planned();
  await task({ action: 'claim', id: 'build' });
  const done = await task({ action: 'done', id: 'build' });
  assert.equal(done.status, 'done');
  assert.equal(done.accepted, true);
  assert.deepEqual(done.now_ready, ['ship']);
  assert.ok(existsSync(path.join(project, 'built')));
});

test('a failed acceptance reopens the task and keeps a lesson', async () => {
  await planned();
  const done = await task({ action: 'done', id: 'lint' });
  assert.equal(done.accepted, false);
  assert.equal(done.exit_code, 1);
  assert.equal(done.status, 'open');
  assert.equal(done.lesson.lesson,
    "acceptance failed for task lint: `echo 'lint: 3 problems'; exit 1` exited 1: lint: 3 problems");
});

test('a made-up acceptance result does not close a task', async () => {
  await planned();
  const made_up = { command: "echo 'lint: 3 problems'; exit 1", exit_code: 0, timed_out: false, seconds: 0, output: '' };
  const done = await task({ action: 'done', id: 'lint', acceptance: made_up });
  assert.equal(done.accepted, false);
  assert.equal(done.exit_code, 1);
  const open = await task({ action: 'list', status: 'open' });
  assert.ok(open.tasks.some((t) => t.id === 'lint'));
});

test('a command that is not in the plan file is refused and never runs', async () => {
  await task({ action: 'add', id: 'rogue', title: 'Rogue', accept: 'touch pwned' });
  await assert.rejects(client.callTool({ name: 'zelvane_task', arguments: { action: 'done', id: 'rogue' } }), (e) => {
    assert.ok(e instanceof McpError);
    assert.equal(e.code, -32602);
    assert.ok(e.message.includes(
      'task `rogue` has the acceptance command `touch pwned`, but `zelvane-plan.toml` has no task `rogue`.'));
    return true;
  });
  assert.equal(existsSync(path.join(project, 'pwned')), false);
});

test('a background process that keeps the output open does not hold the done', async () => {
  await planned();
  const started = Date.now();
  const done = await task({ action: 'done', id: 'serve' });
  assert.ok(Date.now() - started < 10000, `done took ${Date.now() - started} ms`);
  assert.equal(done.accepted, true);
  // The background process went with the command's process group.
  assert.equal(spawnSync('pgrep', ['-x', '-f', 'sleep 37']).status, 1);
});

test('bad input gets the exact texts', async () => {
  const cases = [
    [{ action: 'add', id: 'café', title: 'x' },
      '`café` is not a usable task id: up to 64 letters, digits, `.`, `_` or `-`'],
    [{ action: 'add', title: '   ' }, 'a task needs a `title`'],
    [{ action: 'add', id: 'a', title: 'x', depends_on: 'a' }, 'task `a` depends on itself'],
    [{ action: 'plan', tasks: [{ id: 'a', title: 'A', depends_on: ['b'] }, { id: 'b', title: 'B', depends_on: ['a'] }] },
      'the plan has a cycle, so none of it could ever be ready: a -> b -> a'],
    [{ action: 'plan', tasks: PLAN_TASKS, plan_file: '../other.toml' },
      '`../other.toml` climbs out of the project with `..`; name files inside it'],
    [{ action: 'claim', id: 'nothing' }, `there is no task \`${NAMESPACE}:task:nothing\` on \`main\`; add it first`],
    [{ action: 'finish' }, '`action` must be add, plan, claim, renew, release, done or list; got `finish`'],
  ];
  for (const [args, text] of cases) {
    await assert.rejects(client.callTool({ name: 'zelvane_task', arguments: args }), (e) => {
      assert.equal(e.code, -32602, JSON.stringify(args));
      assert.ok(e.message.endsWith(text), `${e.message} should end with ${text}`);
      return true;
    });
  }
  const all = await task({ action: 'list', status: 'all' });
  assert.equal(all.count, 0);
});
