// The memory tools over stdio against the npm reference memory server, from
// the same SDK client, in one run (`npm run bench:memory`):
//   1. 10,000 `zelvane_put` calls (one new key each) into an empty session,
//      timed one by one. At 0, 10^3 and 10^4 stored items they alternate in
//      blocks with `create_entities` calls (one entity each) on the reference
//      holding as many entities; the reference's own 10,000 calls from empty
//      are not run in full (its call rewrites its whole file: 10 to 20
//      minutes on this machine), their total is estimated from those samples.
//   2. `zelvane_search` with `text` at 10^4 entries against `search_nodes` at
//      10^4 entities (the same words), alternating.
//   3. Beyond: our put at 10^5 entries (seeded through the same session)
//      against a fresh session's put at 0 to 500 items and the reference's
//      `create_entities` at 10^5 entities, alternating; and our put at 10^5
//      under a parent key of its own.
//   4. A put of a 64 KiB value with the secret scan against the same put with
//      every rule overridden (`allow_secret` naming them all), alternating.
//   5. A put at 10^3 entries against the floor (`mcp_floor_server.mjs`, which
//      answers the same call at once), alternating.
// ONLY=beyond runs part 3 alone, ONLY=floor part 5 alone. The reference's files are written directly (seeding them through
// create_entities would take hours). Each run starts fresh servers; RUNS
// runs (default 3), then the min and median of each figure over the runs.
import {
  call, entryValue, mean, median, pipelined, printSummary, random, referenceFile, runFigures, startFloor,
  startReference, startZelvane, stop, stopAll, timed, writeReferenceFile,
} from './mcp_common.mjs';

const runs = Number(process.env.RUNS ?? 3);
const calls = 10_000;
const big = 100_000;
// Every secret rule's id: overriding them all skips the scan entirely.
const allRules = 'private-key,aws-access-key,github-token,gitlab-token,slack-token,stripe-key,google-api-key,' +
  'npm-token,pypi-token,sk-api-key,jwt,assigned-secret';

const putArgs = (i) => ({ key: `bench:note:${i}`, value: entryValue(i) });
const entity = (i) => ({ name: `bench:note:${i}`, entityType: 'note', observations: [entryValue(i)] });

// About 64 KiB of notes and code that names passwords and tokens without
// holding any, so the assigned-secret rule has candidates to test.
function bigValue(round) {
  const next = random(7);
  const lines = [`round ${round}`];
  let size = lines[0].length;
  for (let n = 0; size < 65536 - 200; n++) {
    const line = n % 9 === 0 ? `  password = vault(name${n % 10}) # token: see-the-deploy-runbook`
      : n % 9 === 4 ? `  const timeoutMs${n} = ${Math.floor(next() * 9000)}; // ${entryValue(n, 8)}`
        : entryValue(n, 10 + Math.floor(next() * 8));
    lines.push(line);
    size += line.length + 1;
  }
  const text = lines.join('\n');
  return text + ' '.repeat(65536 - Buffer.byteLength(text));
}

// `count` puts of new keys from `first` on; their times appended to `into`.
async function puts(z, first, count, into, kind = 'note') {
  for (let i = first; i < first + count; i++)
    into.push(await timed(z, 'zelvane_put', { key: `bench:${kind}:${i}`, value: entryValue(i) }));
}

async function creates(r, first, count, into) {
  for (let i = first; i < first + count; i++) into.push(await timed(r, 'create_entities', { entities: [entity(i)] }));
}

// Blocks of calls on each side in turn, the first side changing each block.
async function alternate(blocks, sides) {
  for (let b = 0; b < blocks; b++) for (const side of b % 2 ? [...sides].reverse() : sides) await side(b);
}

// The reference at `n` entities (its file written directly: seeding it
// through create_entities would take hours), warmed by one call.
async function referenceAt(n) {
  const entities = [];
  for (let i = 0; i < n; i++) entities.push(entity(i));
  const r = await startReference(writeReferenceFile(`memory-${n}.jsonl`, entities));
  await call(r, 'create_entities', { entities: [entity(10 * big)] });
  return r;
}

// Our 10^4 puts from empty, timed one by one; at 0, 10^3 and 10^4 stored items
// they alternate with blocks of the reference's calls at the same count.
async function tenThousand(z, f) {
  const all = [], z0 = [], z3 = [], z4 = [], r0 = [], r3 = [], r4 = [];
  for (let i = 0; i < 200; i++) await call(z, 'zelvane_put', { key: 'bench:warm', value: entryValue(i) });
  let r = await startReference(referenceFile(`memory-empty-${Date.now()}.jsonl`));
  for (let i = 0; i < 20; i++)
    await call(r, 'create_entities', { entities: [{ name: 'warm', entityType: 'note', observations: ['w'] }] });
  await alternate(5, [(b) => puts(z, b * 100, 100, z0), (b) => creates(r, b * 100, 100, r0)]);
  await stop(r);
  await puts(z, 500, 500, all);
  r = await referenceAt(1000);
  await alternate(5, [(b) => puts(z, 1000 + b * 100, 100, z3), (b) => creates(r, 1000 + b * 100, 20, r3)]);
  await stop(r);
  await puts(z, 1500, calls - 1500, all);
  all.push(...z0, ...z3);
  f.zTotal = all.reduce((a, b) => a + b, 0);

  r = await referenceAt(calls);
  const zs = [], rs = [];
  for (let i = 0; i < 3; i++) {  // warm
    await call(z, 'zelvane_search', { text: 'checksum' });
    await call(r, 'search_nodes', { query: 'checksum' });
  }
  await alternate(30, [
    async () => zs.push(await timed(z, 'zelvane_search', { text: 'checksum' })),
    async () => rs.push(await timed(r, 'search_nodes', { query: 'checksum' })),
  ]);
  await alternate(5, [(b) => puts(z, calls + b * 100, 100, z4), (b) => creates(r, calls + b * 4, 4, r4)]);
  await stop(r);
  Object.assign(f, {
    z0: mean(z0), r0: mean(r0), z3: mean(z3), r3: mean(r3), z4: mean(z4), r4: mean(r4),
    zSearch: median(zs), rSearch: median(rs),
  });
}

// Our put at 10^5 (seeded through the same session) against a fresh
// session's put at 0 to 500 items and the reference's call at 10^5. Our keys
// share one parent, whose first 2001 siblings every put reads to look for
// the same value under a similar key; so also puts at 10^5 under a parent
// of their own (0 to 500 siblings, as in the fresh session).
async function beyond(z, f) {
  const seededTo = calls + 500;
  await pipelined(z, big - seededTo, (n) => ['zelvane_put', putArgs(seededTo + n)]);
  const fresh = await startZelvane();
  for (let i = 0; i < 200; i++) await call(fresh, 'zelvane_put', { key: 'bench:warm', value: entryValue(i) });
  const r = await referenceAt(big);
  const at0 = [], at5 = [], at5Apart = [], r5 = [];
  await alternate(5, [
    (b) => puts(z, 2 * big + b * 100, 100, at5),
    (b) => puts(z, b * 100, 100, at5Apart, 'apart'),
    (b) => puts(fresh, b * 100, 100, at0),
    (b) => creates(r, big + b, 1, r5),
  ]);
  await stop(r);
  await stop(fresh);
  Object.assign(f, { zAt0: mean(at0), zAt5: mean(at5), zAt5Apart: mean(at5Apart), rAt5: mean(r5) });
}

async function bigPut() {
  const z = await startZelvane();
  const scan = [], overridden = [];
  let round = 0;
  const put = (extra) => ({ key: 'bench:big:value', value: bigValue(round++), ...extra });
  for (let i = 0; i < 10; i++) {
    await call(z, 'zelvane_put', put({}));
    await call(z, 'zelvane_put', put({ allow_secret: allRules }));
  }
  const block = (into, extra) => async () => {
    for (let i = 0; i < 5; i++) into.push(await timed(z, 'zelvane_put', put(extra)));
  };
  await alternate(20, [block(scan, {}), block(overridden, { allow_secret: allRules })]);
  await stop(z);
  return { scan: median(scan), overridden: median(overridden) };
}

// Our put at 10^3 entries (a fresh session seeded without timing) against the
// floor's answer to the same call, alternating blocks; each block's calls
// write new keys, so the store stays near 10^3.
async function floorPut() {
  const z = await startZelvane();
  await pipelined(z, 1000, (n) => ['zelvane_put', putArgs(n)]);
  const floor = await startFloor();
  for (let i = 0; i < 200; i++) await call(floor, 'zelvane_put', putArgs(i));
  const ours = [], floors = [];
  await alternate(10, [
    (b) => puts(z, 1000 + b * 50, 50, ours),
    async (b) => {
      for (let i = 0; i < 50; i++) floors.push(await timed(floor, 'zelvane_put', putArgs(1000 + b * 50 + i)));
    },
  ]);
  await stop(floor);
  await stop(z);
  return { zFloorPut: mean(ours), floorPut: mean(floors) };
}

// ONLY=beyond: part 3 alone, its first 10^4 + 500 entries seeded without
// timing; ONLY=floor: part 5 alone.
const onlyBeyond = process.env.ONLY === 'beyond';
const onlyFloor = process.env.ONLY === 'floor';

async function once(run) {
  if (onlyFloor) return floorPut();
  const f = {};
  const z = await startZelvane();
  if (onlyBeyond) {
    await pipelined(z, calls + 500, (n) => ['zelvane_put', putArgs(n)]);
  } else {
    await tenThousand(z, f);
    console.log(`run ${run}, up to 10^4: ${runFigures(f)}`);
  }
  await beyond(z, f);
  await stop(z);
  if (!onlyBeyond) Object.assign(f, await bigPut(), await floorPut());
  return f;
}

const results = [];
try {
  for (let run = 1; run <= runs; run++) {
    const f = await once(run);
    results.push(f);
    console.log(`run ${run}: ${runFigures(f)}`);
  }
} finally {
  await stopAll();
}

const lines = [
  ['10^4 puts from empty, total', (f) => f.zTotal, 'ms'],
  ['10^4 create_entities from empty, estimated total', (f) => calls * (f.r0 + f.r4) / 2, 'ms'],
  ['calls/s ours / reference over the 10^4, estimated (goal >= 5)', (f) => calls * (f.r0 + f.r4) / 2 / f.zTotal],
  ['put per call at 0', (f) => f.z0, 'ms'],
  ['create_entities per call at 0', (f) => f.r0, 'ms'],
  ['put per call at 10^3', (f) => f.z3, 'ms'],
  ['create_entities per call at 10^3', (f) => f.r3, 'ms'],
  ['calls/s ours / reference at 10^3 (goal >= 5)', (f) => f.r3 / f.z3],
  ['put per call at 10^4', (f) => f.z4, 'ms'],
  ['create_entities per call at 10^4', (f) => f.r4, 'ms'],
  ['calls/s ours / reference at 10^4 (goal >= 5)', (f) => f.r4 / f.z4],
  ['put per call at 10^5', (f) => f.zAt5, 'ms'],
  ['create_entities per call at 10^5', (f) => f.rAt5, 'ms'],
  ['calls/s ours / reference at 10^5 (goal >= 5)', (f) => f.rAt5 / f.zAt5],
  ['put per call at 0..500, fresh session alternating with the 10^5 one', (f) => f.zAt0, 'ms'],
  ['put at 10^5 / put at 0 (goal <= 1.5)', (f) => f.zAt5 / f.zAt0],
  ['put at 10^5 under a parent of 0..500 keys', (f) => f.zAt5Apart, 'ms'],
  ['the same / put at 0', (f) => f.zAt5Apart / f.zAt0],
  ['zelvane_search text at 10^4', (f) => f.zSearch, 'ms'],
  ['search_nodes at 10^4', (f) => f.rSearch, 'ms'],
  ['search: reference time / ours (goal >= 5)', (f) => f.rSearch / f.zSearch],
  ['64 KiB put with the scan', (f) => f.scan, 'ms'],
  ['64 KiB put, scan overridden', (f) => f.overridden, 'ms'],
  ['64 KiB put, scan / overridden (goal <= 1.5)', (f) => f.scan / f.overridden],
  ['put at 10^3, alternating with the floor', (f) => f.zFloorPut, 'ms'],
  ['the floor\'s answer to the same put', (f) => f.floorPut, 'ms'],
  ['put at 10^3 / the floor (goal <= 1.5)', (f) => f.zFloorPut / f.floorPut],
];
printSummary(results, lines.filter(([, get]) => Number.isFinite(get(results[0]))));
