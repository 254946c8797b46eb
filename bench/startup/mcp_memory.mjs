// The memory tools over stdio against the npm reference memory server, from
// the same SDK client, in one run (`npm run bench:memory`), on each road of
// ROADS (mcp_common.mjs; the goals are judged on the daemon road): every
// figure of ours is taken on each road, the roads' sessions alternating in
// the same blocks with one reference:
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
//   5. A put at 10^3 entries against the floor of its road
//      (`mcp_floor_server.mjs`: the same call answered at once, or on the
//      daemon road after a loopback hop and a flush), alternating.
// ONLY=beyond runs part 3 alone, ONLY=floor part 5 alone. The reference's
// files are written directly (seeding them through create_entities would
// take hours). Each run starts fresh servers; RUNS
// runs (default 3), then the min and median of each figure over the runs.
import { loadavg } from 'node:os';

import {
  call, entryValue, mean, median, pipelined, printSummary, random, referenceFile, roads, runFigures, startFloor,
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

// Blocks of calls on each side in turn, the order reversed each block.
async function alternate(blocks, sides) {
  for (let b = 0; b < blocks; b++) for (const side of b % 2 ? [...sides].reverse() : sides) await side(b);
}

// One list of times per road.
const perRoad = () => Object.fromEntries(roads.map((road) => [road, []]));
// One side of an alternation per road: `block(road, b)`.
const roadSides = (block) => roads.map((road) => (b) => block(road, b));
// Stores `figure(road)` of each road in `f` as `name:road`.
function storePerRoad(f, name, figure) {
  for (const road of roads) f[`${name}:${road}`] = figure(road);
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

// Our 10^4 puts from empty on each road (`zs`: a session per road), timed
// one by one; at 0, 10^3 and 10^4 stored items they alternate with blocks of
// the reference's calls at the same count.
async function tenThousand(zs, f) {
  const all = perRoad(), z0 = perRoad(), z3 = perRoad(), z4 = perRoad(), r0 = [], r3 = [], r4 = [];
  for (const z of Object.values(zs))
    for (let i = 0; i < 200; i++) await call(z, 'zelvane_put', { key: 'bench:warm', value: entryValue(i) });
  let r = await startReference(referenceFile(`memory-empty-${Date.now()}.jsonl`));
  for (let i = 0; i < 20; i++)
    await call(r, 'create_entities', { entities: [{ name: 'warm', entityType: 'note', observations: ['w'] }] });
  await alternate(5, [...roadSides((road, b) => puts(zs[road], b * 100, 100, z0[road])),
    (b) => creates(r, b * 100, 100, r0)]);
  await stop(r);
  for (const road of roads) await puts(zs[road], 500, 500, all[road]);
  r = await referenceAt(1000);
  await alternate(5, [...roadSides((road, b) => puts(zs[road], 1000 + b * 100, 100, z3[road])),
    (b) => creates(r, 1000 + b * 100, 20, r3)]);
  await stop(r);
  for (const road of roads) await puts(zs[road], 1500, calls - 1500, all[road]);
  storePerRoad(f, 'zTotal', (road) => [...all[road], ...z0[road], ...z3[road]].reduce((a, b) => a + b, 0));

  r = await referenceAt(calls);
  const searches = perRoad(), rs = [];
  for (let i = 0; i < 3; i++) {  // warm
    for (const z of Object.values(zs)) await call(z, 'zelvane_search', { text: 'checksum' });
    await call(r, 'search_nodes', { query: 'checksum' });
  }
  await alternate(30, [
    ...roadSides(async (road) => searches[road].push(await timed(zs[road], 'zelvane_search', { text: 'checksum' }))),
    async () => rs.push(await timed(r, 'search_nodes', { query: 'checksum' })),
  ]);
  await alternate(5, [...roadSides((road, b) => puts(zs[road], calls + b * 100, 100, z4[road])),
    (b) => creates(r, calls + b * 4, 4, r4)]);
  await stop(r);
  Object.assign(f, { r0: mean(r0), r3: mean(r3), r4: mean(r4), rSearch: median(rs) });
  storePerRoad(f, 'z0', (road) => mean(z0[road]));
  storePerRoad(f, 'z3', (road) => mean(z3[road]));
  storePerRoad(f, 'z4', (road) => mean(z4[road]));
  storePerRoad(f, 'zSearch', (road) => median(searches[road]));
}

// Our put at 10^5 (seeded through the same session) against a fresh
// session's put at 0 to 500 items and the reference's call at 10^5, each
// road's sessions in the same alternation. Our keys share one parent, whose
// first 2001 siblings every put reads to look for the same value under a
// similar key; so also puts at 10^5 under a parent of their own (0 to 500
// siblings, as in the fresh session).
async function beyond(zs, f) {
  const seededTo = calls + 500;
  const fresh = {};
  for (const road of roads) {
    await pipelined(zs[road], big - seededTo, (n) => ['zelvane_put', putArgs(seededTo + n)]);
    fresh[road] = await startZelvane('bench', road);
    for (let i = 0; i < 200; i++) await call(fresh[road], 'zelvane_put', { key: 'bench:warm', value: entryValue(i) });
  }
  const r = await referenceAt(big);
  const at0 = perRoad(), at5 = perRoad(), at5Apart = perRoad(), r5 = [];
  await alternate(5, [
    ...roadSides((road, b) => puts(zs[road], 2 * big + b * 100, 100, at5[road])),
    ...roadSides((road, b) => puts(zs[road], b * 100, 100, at5Apart[road], 'apart')),
    ...roadSides((road, b) => puts(fresh[road], b * 100, 100, at0[road])),
    (b) => creates(r, big + b, 1, r5),
  ]);
  await stop(r);
  for (const z of Object.values(fresh)) await stop(z);
  f.rAt5 = mean(r5);
  storePerRoad(f, 'zAt0', (road) => mean(at0[road]));
  storePerRoad(f, 'zAt5', (road) => mean(at5[road]));
  storePerRoad(f, 'zAt5Apart', (road) => mean(at5Apart[road]));
}

async function bigPut(road, f) {
  const z = await startZelvane('bench', road);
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
  Object.assign(f, { [`scan:${road}`]: median(scan), [`overridden:${road}`]: median(overridden) });
}

// Our put at 10^3 entries on `road` (a fresh session seeded without timing)
// against the floor of the same road answering the same call, alternating
// blocks; each block's calls write new keys, so the store stays near 10^3.
async function floorPut(road, f) {
  const z = await startZelvane('bench', road);
  await pipelined(z, 1000, (n) => ['zelvane_put', putArgs(n)]);
  const floor = await startFloor(road);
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
  Object.assign(f, { [`zFloorPut:${road}`]: mean(ours), [`floorPut:${road}`]: mean(floors) });
}

// ONLY=beyond: part 3 alone, its first 10^4 + 500 entries seeded without
// timing; ONLY=floor: part 5 alone.
const onlyBeyond = process.env.ONLY === 'beyond';
const onlyFloor = process.env.ONLY === 'floor';

async function once(run) {
  const f = {};
  // The roads that run apart take turns going first, run by run.
  const order = run % 2 ? roads : [...roads].reverse();
  if (!onlyFloor) {
    const zs = {};
    for (const road of roads) zs[road] = await startZelvane('bench', road);
    if (onlyBeyond) {
      for (const road of roads) await pipelined(zs[road], calls + 500, (n) => ['zelvane_put', putArgs(n)]);
    } else {
      await tenThousand(zs, f);
      console.log(`run ${run}, up to 10^4 (load average ${loadavg()[0].toFixed(1)}): ${runFigures(f)}`);
    }
    await beyond(zs, f);
    for (const z of Object.values(zs)) await stop(z);
    if (!onlyBeyond) for (const road of order) await bigPut(road, f);
  }
  if (!onlyBeyond) for (const road of order) await floorPut(road, f);
  return f;
}

const results = [];
try {
  for (let run = 1; run <= runs; run++) {
    const load = loadavg()[0];
    const f = await once(run);
    results.push(f);
    console.log(`run ${run} (load average ${load.toFixed(1)} to ${loadavg()[0].toFixed(1)}): ${runFigures(f)}`);
  }
} finally {
  await stopAll();
}

const lines = [
  ['create_entities per call at 0', (f) => f.r0, 'ms'],
  ['create_entities per call at 10^3', (f) => f.r3, 'ms'],
  ['create_entities per call at 10^4', (f) => f.r4, 'ms'],
  ['create_entities per call at 10^5', (f) => f.rAt5, 'ms'],
  ['10^4 create_entities from empty, estimated total', (f) => calls * (f.r0 + f.r4) / 2, 'ms'],
  ['search_nodes at 10^4', (f) => f.rSearch, 'ms'],
];
for (const road of roads) {
  const z = (name) => (f) => f[`${name}:${road}`];
  const on = (text) => `${road}: ${text}`;
  lines.push(
    [on('10^4 puts from empty, total'), z('zTotal'), 'ms'],
    [on('calls/s ours / reference over the 10^4, estimated (goal >= 5)'),
      (f) => calls * (f.r0 + f.r4) / 2 / f[`zTotal:${road}`]],
    [on('put per call at 0'), z('z0'), 'ms'],
    [on('put per call at 10^3'), z('z3'), 'ms'],
    [on('calls/s ours / reference at 10^3 (goal >= 5)'), (f) => f.r3 / f[`z3:${road}`]],
    [on('put per call at 10^4'), z('z4'), 'ms'],
    [on('calls/s ours / reference at 10^4 (goal >= 5)'), (f) => f.r4 / f[`z4:${road}`]],
    [on('put per call at 10^5'), z('zAt5'), 'ms'],
    [on('calls/s ours / reference at 10^5 (goal >= 5)'), (f) => f.rAt5 / f[`zAt5:${road}`]],
    [on('put at 10^4 / put at 10^3 (flat: about 1)'), (f) => f[`z4:${road}`] / f[`z3:${road}`]],
    [on('put per call at 0..500, fresh session alternating with the 10^5 one'), z('zAt0'), 'ms'],
    [on('put at 10^5 / put at 0 (goal <= 1.5)'), (f) => f[`zAt5:${road}`] / f[`zAt0:${road}`]],
    [on('put at 10^5 under a parent of 0..500 keys'), z('zAt5Apart'), 'ms'],
    [on('the same / put at 0'), (f) => f[`zAt5Apart:${road}`] / f[`zAt0:${road}`]],
    [on('zelvane_search text at 10^4'), z('zSearch'), 'ms'],
    [on('search: reference time / ours (goal >= 5)'), (f) => f.rSearch / f[`zSearch:${road}`]],
    [on('64 KiB put with the scan'), z('scan'), 'ms'],
    [on('64 KiB put, scan overridden'), z('overridden'), 'ms'],
    [on('64 KiB put, scan / overridden (goal <= 1.5)'), (f) => f[`scan:${road}`] / f[`overridden:${road}`]],
    [on('put at 10^3, alternating with the floor'), z('zFloorPut'), 'ms'],
    [on('the floor\'s answer to the same put'), z('floorPut'), 'ms'],
    [on('put at 10^3 / the floor (goal <= 1.5)'), (f) => f[`zFloorPut:${road}`] / f[`floorPut:${road}`]],
  );
}
printSummary(results, lines.filter(([, get]) => Number.isFinite(get(results[0]))));
