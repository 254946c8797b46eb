// `zelvane init` and `zelvane doctor` with each real agent CLI alone on a
// machine of its own, in each scope the client has: init registers an older
// install of Zelvane, the client's own check connects to it, a second init
// finds it and changes no byte, doctor reads it as registered (the doctor
// in a project: scopes.test.mjs), and init with this install repoints it.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { clients } from './clients.mjs';
import { doctorSaysRegistered, initSays, jobs, Machine, scopeFlag, zelvane } from './machine.mjs';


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
    if (scope === 'user') await doctorSaysRegistered(m, client, old);

    initSays(await m.zelvane(['init', ...scopeFlag[scope]]), client, /^(repointed|updated)\b/);
    const now = m.registration(files);
    assert.ok(now.includes(zelvane) && !now.includes(m.oldZelvane), now);
    if (scope === 'user') await doctorSaysRegistered(m, client);
  } finally {
    await m.stop();
  }
}

describe('zelvane init with each client alone', { concurrency: jobs }, () => {
  for (const scope of ['user', 'project']) {
    for (const client of clients.filter((c) => c[scope])) {
      it(`${client.display}, ${scope} scope`, () => registrationFlow(client, scope));
    }
  }
});
