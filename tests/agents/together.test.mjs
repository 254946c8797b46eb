// All the agent CLIs installed on one machine: `zelvane init` registers
// with every one, a second run finds each already registered and exits 0,
// and `zelvane doctor` then leaves nothing for `zelvane init` to do.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clients } from './clients.mjs';
import { Machine, rowOf } from './machine.mjs';

// A fault of this build that this test shows, until it is mended.
const fault = 'Factory Droid is not found, OpenCode is "points elsewhere" and Cline is added again';

test('a second zelvane init with every client installed finds each one registered', async () => {
  const m = await new Machine(clients).init();
  try {
    const first = await m.zelvane(['init']);
    assert.equal(first.status, 0, first.stderr + first.stdout);
    for (const client of clients) assert.match(rowOf(first.stdout, client), /^(ran|added)\b/, first.stdout);

    const second = await m.zelvane(['init']);
    assert.equal(second.status, 0, second.stderr + second.stdout);
    for (const client of clients) assert.match(rowOf(second.stdout, client), /^already registered\b/, second.stdout);

    const doctor = await m.zelvane(['doctor']);
    assert.equal(doctor.status, 0, doctor.stderr);
    const clientsPart = doctor.stdout.slice(doctor.stdout.indexOf('\nClients\n'));
    assert.match(clientsPart, /^\nClients\n/, doctor.stdout);
    assert.doesNotMatch(clientsPart, /zelvane init/, doctor.stdout);
    const report = JSON.parse((await m.zelvane(['doctor', '--json'])).stdout);
    assert.equal(report.needs_init, false);
    const byId = Object.fromEntries(report.clients.map((c) => [c.id, c]));
    for (const client of clients) {
      assert.deepEqual([byId[client.id].installed, byId[client.id].registered], [true, true], client.id);
    }
  } finally {
    await m.stop();
  }
});
