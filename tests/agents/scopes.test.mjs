// A client's user and project registrations side by side: `zelvane init` in
// the second scope registers there even though the first scope already has
// Zelvane, leaves the first scope's settings as they were, and afterwards each
// scope on its own is found registered. The doctor, run in a project with
// a project registration, reads it as registered.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { clients } from './clients.mjs';
import { doctorSaysRegistered, initSays, jobs, Machine, scopeFlag, zelvane } from './machine.mjs';

async function besideEachOther(client, first, second) {
  const m = await new Machine([client]).init();
  try {
    initSays(await m.zelvane(['init', ...scopeFlag[first]]), client, /^(ran|added)\b/);
    const kept = m.settings(client[first].files);
    initSays(await m.zelvane(['init', ...scopeFlag[second]]), client, /^(ran|added)\b/);
    assert.ok(m.registration(client[second].files).includes(zelvane), `no ${second} registration`);
    assert.deepEqual(m.settings(client[first].files), kept, `registering in the ${second} scope changed the ${first} one`);
    for (const scope of [first, second]) {
      initSays(await m.zelvane(['init', ...scopeFlag[scope]]), client, /^already registered\b/);
    }
  } finally {
    await m.stop();
  }
}

async function doctorInProject(client) {
  const m = await new Machine([client]).init();
  try {
    initSays(await m.zelvane(['init', ...scopeFlag.project]), client, /^(ran|added)\b/);
    await doctorSaysRegistered(m, client);
  } finally {
    await m.stop();
  }
}

describe('zelvane init in one scope beside a registration in the other', { concurrency: jobs }, () => {
  for (const client of clients.filter((c) => c.project)) {
    for (const [first, second] of [['user', 'project'], ['project', 'user']]) {
      it(`${client.display}: ${first}, then ${second}`, () => besideEachOther(client, first, second));
    }
    it(`${client.display}: the doctor in a project registered for it`, () => doctorInProject(client));
  }
});
