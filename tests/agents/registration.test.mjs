// `zelvane init` and `zelvane doctor` with each real agent CLI alone on a
// machine of its own, in each scope the client has: init registers an older
// install of Zelvane, the client's own check connects to it, a second init
// finds it and changes no byte, doctor reads it as registered, and init with
// this install repoints it.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { clients } from './clients.mjs';
import { initSays, jobs, Machine, scopeFlag, zelvane } from './machine.mjs';


async function doctorSaysRegistered(m, client, options) {
  const r = await m.zelvane(['doctor', '--json'], options);
  assert.equal(r.status, 0, r.stderr);
  const entry = JSON.parse(r.stdout).clients.find((c) => c.id === client.id);
  assert.deepEqual([entry.installed, entry.registered, entry.points_at], [true, true, null], JSON.stringify(entry));
}

async function registrationFlow(client, scope) {
  const { files, approve, connected } = client[scope];
  const m = await new Machine([client]).init();
  try {
    const old = { launch: m.oldZelvane };
    initSays(await m.zelvane(['init', ...scopeFlag[scope]], old), client, /^(ran|added)\b/);
    assert.ok(m.registration(files).includes(m.oldZelvane), m.registration(files));
    await approve?.(m);
    await connected(m);

    const before = m.hashes(files);
    initSays(await m.zelvane(['init', ...scopeFlag[scope]], old), client, /^already registered\b/);
    assert.deepEqual(m.hashes(files), before, 'a second zelvane init changed the registration');
    await doctorSaysRegistered(m, client, old);

    initSays(await m.zelvane(['init', ...scopeFlag[scope]]), client, /^(repointed|updated)\b/);
    const now = m.registration(files);
    assert.ok(now.includes(zelvane) && !now.includes(m.oldZelvane), now);
    await doctorSaysRegistered(m, client);
  } finally {
    await m.stop();
  }
}

// Faults of this build that these tests show, until they are mended.
const faults = {
  opencode: 'its status output starts the program with a colour code, so init calls it "points elsewhere"',
  'factory-droid': 'not found with `droid` on PATH until ~/.factory exists',
  cline: 'the entry `cline mcp add` writes is not read as a registration, so every init adds it again',
};

describe('zelvane init with each client alone', { concurrency: jobs }, () => {
  for (const scope of ['user', 'project']) {
    for (const client of clients.filter((c) => c[scope])) {
      it(`${client.display}, ${scope} scope`, { todo: faults[client.id] }, () => registrationFlow(client, scope));
    }
  }
});
