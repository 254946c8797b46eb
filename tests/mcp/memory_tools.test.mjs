// Real SDK sessions with `zelvane mcp --ephemeral` that use the memory and
// branch tools the way an agent does: put and search, fork and merge, a
// conflicting merge, a discard that keeps a lesson, the log, and a write
// that the secret scan refuses.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { zelvaneCommand, serverArgs } from './zelvane.mjs';

let client;

before(async () => {
  client = new Client({ name: 'memory-suite', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: zelvaneCommand(), args: serverArgs(), stderr: 'ignore' }));
});

after(async () => {
  await client.close();
});

async function call(name, args) {
  const result = await client.callTool({ name, arguments: args });
  return { ok: !result.isError, value: result.structuredContent };
}

async function must(name, args) {
  const { ok, value } = await call(name, args);
  assert.ok(ok, `${name} failed: ${JSON.stringify(value)}`);
  return value;
}

test('a put is read back, found by its words and shown in the log', async () => {
  const put = await must('zelvane_put', { key: 'web-app:decision:db', value: 'use postgres for the orders service' });
  assert.equal(put.stored, true);
  assert.equal(put.replaced, false);
  await must('zelvane_put', { key: 'web-app:fact:cache', value: 'redis holds sessions' });

  const got = await must('zelvane_get', { key: 'web-app:decision:db' });
  assert.equal(got.found, true);
  assert.equal(got.value, 'use postgres for the orders service');
  assert.equal(got.written_by, 'memory-suite');

  const found = await must('zelvane_search', { text: 'postgres orders' });
  assert.deepEqual(found.hits.map((h) => h.key), ['web-app:decision:db']);

  const log = await must('zelvane_log', { limit: 2 });
  assert.deepEqual(log.entries.map((e) => e.message), ['put web-app:fact:cache', 'put web-app:decision:db']);
});

test('work on a fork merges back; the same key changed on both sides is a conflict, not an error', async () => {
  await must('zelvane_put', { key: 'web-app:task:api', value: 'draft' });
  await must('zelvane_fork', { name: 'api-change', from: 'main' });
  await must('zelvane_put', { key: 'web-app:task:api', value: 'from the fork', branch: 'api-change' });
  await must('zelvane_put', { key: 'web-app:note:fork-only', value: 'added on the fork', branch: 'api-change' });
  await must('zelvane_put', { key: 'web-app:task:api', value: 'from main', branch: 'main' });

  const merged = await must('zelvane_merge', { source: 'api-change', target: 'main' });
  assert.equal(merged.result, 'conflict');
  assert.deepEqual(merged.conflicts.map((c) => c.key ?? c), ['web-app:task:api']);
  assert.equal((await must('zelvane_get', { key: 'web-app:task:api', branch: 'main' })).value, 'from main');

  const theirs = await must('zelvane_merge', { source: 'api-change', target: 'main', policy: 'theirs' });
  assert.equal(theirs.result, 'merged');
  assert.equal((await must('zelvane_get', { key: 'web-app:task:api', branch: 'main' })).value, 'from the fork');
  assert.equal((await must('zelvane_get', { key: 'web-app:note:fork-only', branch: 'main' })).found, true);
});

test('a discarded fork is gone and its lesson stays; the default branch cannot be discarded', async () => {
  await must('zelvane_checkout', { name: 'main' });
  await must('zelvane_fork', { name: 'risky' });
  await must('zelvane_put', { key: 'web-app:note:risky', value: 'half done', branch: 'risky' });
  const discarded = await must('zelvane_discard', { name: 'risky', lesson: 'the migration needs a lock first' });
  assert.equal(discarded.discarded, true);
  assert.equal(discarded.current_branch, 'main');
  const lesson = await must('zelvane_get', { key: discarded.lesson.key, branch: discarded.lesson.branch });
  assert.equal(lesson.found, true);

  const branches = await must('zelvane_branches', {});
  assert.ok(!JSON.stringify(branches).includes('"risky"'));

  const refused = await call('zelvane_discard', { name: 'main', lesson: 'never kept' });
  assert.equal(refused.ok, false);
  assert.equal(refused.value.error, 'the default branch `main` cannot be discarded');
});

test('a credential is refused with its rule and position, and stored once allowed', async () => {
  const refused = await call('zelvane_put', { key: 'web-app:note:k', value: 'password=hunter2hunter2XYZ' });
  assert.equal(refused.ok, false);
  assert.deepEqual(refused.value.secret, { rule: 'assigned-secret', field: 'value', line: 1, column: 10 });
  assert.equal((await must('zelvane_get', { key: 'web-app:note:k' })).found, false);

  const allowed = await must('zelvane_put', {
    key: 'web-app:note:k', value: 'password=hunter2hunter2XYZ', allow_secret: 'assigned-secret',
  });
  assert.equal(allowed.stored, true);
});
