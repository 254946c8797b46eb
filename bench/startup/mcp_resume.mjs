// The resume briefing over stdio against the npm reference memory server's
// `read_graph`, from the same SDK client, in one run (`npm run bench:resume`),
// on each road of ROADS (mcp_common.mjs; the goals are judged on the daemon
// road), the roads' sessions alternating with one reference:
//   1. `zelvane_resume` (with a `task` to rank by) at 10^3, 10^4 and 10^5
//      entries in the namespace, seeded through the same session, against
//      `read_graph` at the same number of entities (the reference's file
//      written directly), alternating; and `zelvane_list` of the whole
//      namespace at 10^3 and 10^4, for the ratio at 10^4.
//   2. The flag scan of one group of 2000 near-identical keys holding the same
//      value: resume of that namespace, less resume of a namespace with the
//      same keys holding different values (where the scan compares no keys),
//      as a ratio to `zelvane_list` of the namespace.
// Each run starts fresh servers; RUNS runs (default 3), then the min and
// median of each figure over the runs.
import { writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import {
  call, entryValue, median, pipelined, printSummary, projectDir, random, roads, runFigures, startReference,
  startZelvane, stop, stopAll, timed, writeReferenceFile,
} from './mcp_common.mjs';

const runs = Number(process.env.RUNS ?? 3);
const sizes = [1_000, 10_000, 100_000];
const resumeArgs = (ns) => ({ namespace: ns, task: 'fix the retries and the timeout of the cache layer' });

// Entry i of a project: a task in twenty, a decision and a fact in ten, the
// rest notes; tasks are the board's records, half of them done.
function projectEntry(ns, i) {
  const value = entryValue(i);
  if (i % 20 === 0)
    return { key: `${ns}:task:${i}`, kind: 'task', value: JSON.stringify({ title: value, status: i % 40 ? 'open' : 'done' }) };
  if (i % 10 === 1) return { key: `${ns}:decision:${i}`, kind: 'decision', value };
  if (i % 10 === 2) return { key: `${ns}:fact:${i}`, kind: 'fact', value, sources: [`src/module_${i}.cpp`] };
  return { key: `${ns}:note:${i}`, kind: 'note', value };
}

function putCall(e) {
  const args = { key: e.key, value: e.value };
  if (e.sources) args.sources = e.sources;
  return ['zelvane_put', args];
}

const entity = (e) => ({ name: e.key, entityType: e.kind, observations: [e.value] });

async function alternate(rounds, steps) {
  const times = steps.map(() => []);
  for (let r = 0; r < rounds; r++) {
    const order = steps.map((_, i) => i);
    if (r % 2) order.reverse();
    for (const i of order) times[i].push(await steps[i]());
  }
  return times.map(median);
}

async function bySize(f) {
  for (let i = 2; i < sizes.at(-1); i += 10)
    writeFileSync(path.join(projectDir, 'src', `module_${i}.cpp`), `// module ${i}\nint f${i}() { return ${i}; }\n`);
  const zs = {};
  for (const road of roads) {
    zs[road] = await startZelvane('bench', road);
    await call(zs[road], 'zelvane_handoff', {
      summary: 'The cache layer retries are half done', done: ['retry loop'], next: ['timeouts'], namespace: 'bench',
    });
  }
  let seeded = 1;  // the handoff
  for (const n of sizes) {
    for (const z of Object.values(zs)) await pipelined(z, n - seeded, (i) => putCall(projectEntry('bench', seeded + i)));
    const entities = [{ name: 'bench:handoff:1', entityType: 'handoff', observations: ['The cache layer retries are half done'] }];
    for (let i = 1; i < n; i++) entities.push(entity(projectEntry('bench', i)));
    seeded = n;
    const r = await startReference(writeReferenceFile(`graph-${n}.jsonl`, entities));
    // Warm both (the reference at 10^5 takes a minute).
    for (const z of Object.values(zs)) await call(z, 'zelvane_resume', resumeArgs('bench'));
    if (n < 100_000) await call(r, 'read_graph', {});
    // At 10^5 the reference's answer is some 55 MB, which the SDK client
    // reads in about a minute (it joins every chunk onto the whole buffer
    // read so far), and a list of the namespace would be as large: three
    // rounds there, and no list.
    const steps = [() => timed(r, 'read_graph', {})];
    for (const road of roads) steps.push(() => timed(zs[road], 'zelvane_resume', resumeArgs('bench')));
    if (n < 100_000) for (const road of roads) steps.push(() => timed(zs[road], 'zelvane_list', { prefix: 'bench:' }));
    const [graph, ...ours] = await alternate(n < 100_000 ? 10 : 3, steps);
    await stop(r);
    f[`graph${n}`] = graph;
    roads.forEach((road, i) => {
      f[`resume${n}:${road}`] = ours[i];
      if (n < 100_000) f[`list${n}:${road}`] = ours[roads.length + i];
    });
  }
  for (const z of Object.values(zs)) await stop(z);
}

async function flagScan(road, f) {
  const z = await startZelvane('bench', road);
  const next = random(11);
  const tails = new Set();
  while (tails.size < 2000) {
    let t = '';
    for (let c = 0; c < 6; c++) t += String.fromCharCode(97 + Math.floor(next() * 26));
    tails.add(t);
  }
  const keys = [...tails];
  for (const ns of ['dups', 'uniq']) {
    await call(z, 'zelvane_put', { key: `${ns}:decision:cache`, value: 'retry twice, then fail over' });
    await pipelined(z, keys.length, (i) => ['zelvane_put', {
      key: `${ns}:setting:retry-policy-${keys[i]}`,
      value: ns === 'dups' ? 'retry twice with jitter, then fail over to the replica' : entryValue(i),
    }]);
  }
  for (const ns of ['dups', 'uniq']) await call(z, 'zelvane_resume', { namespace: ns });  // warm
  const [dups, uniq, list] = await alternate(5, [
    () => timed(z, 'zelvane_resume', { namespace: 'dups' }),
    () => timed(z, 'zelvane_resume', { namespace: 'uniq' }),
    () => timed(z, 'zelvane_list', { prefix: 'dups:' }),
  ]);
  await stop(z);
  Object.assign(f, { [`resumeDups:${road}`]: dups, [`resumeUniq:${road}`]: uniq, [`listDups:${road}`]: list });
}

const results = [];
try {
  for (let run = 1; run <= runs; run++) {
    const f = {};
    const load = loadavg()[0];
    await bySize(f);
    for (const road of run % 2 ? roads : [...roads].reverse()) await flagScan(road, f);
    results.push(f);
    console.log(`run ${run} (load average ${load.toFixed(1)} to ${loadavg()[0].toFixed(1)}): ${runFigures(f)}`);
  }
} finally {
  await stopAll();
}

const lines = sizes.map((n) => [`read_graph at ${n}`, (f) => f[`graph${n}`], 'ms']);
for (const road of roads) {
  const z = (name) => (f) => f[`${name}:${road}`];
  const on = (text) => `${road}: ${text}`;
  for (const n of sizes)
    lines.push(
      [on(`zelvane_resume at ${n}`), z(`resume${n}`), 'ms'],
      ...(n < 100_000 ? [[on(`zelvane_list of the namespace at ${n}`), z(`list${n}`), 'ms']] : []),
      [on(`resume / read_graph at ${n} (goal < 1)`), (f) => f[`resume${n}:${road}`] / f[`graph${n}`]],
    );
  lines.push(
    [on('resume growth 10^3 -> 10^4 (goal <= 10)'), (f) => f[`resume10000:${road}`] / f[`resume1000:${road}`]],
    [on('resume growth 10^4 -> 10^5 (goal <= 10)'), (f) => f[`resume100000:${road}`] / f[`resume10000:${road}`]],
    [on('resume / list at 10^4 (goal <= 10)'), (f) => f[`resume10000:${road}`] / f[`list10000:${road}`]],
    [on('resume of the 2000-key group, same values'), z('resumeDups'), 'ms'],
    [on('resume of the 2000-key group, different values'), z('resumeUniq'), 'ms'],
    [on('zelvane_list of the group namespace'), z('listDups'), 'ms'],
    [on('flag scan (difference) / list'),
      (f) => (f[`resumeDups:${road}`] - f[`resumeUniq:${road}`]) / f[`listDups:${road}`]],
    [on('resume of the group / list'), (f) => f[`resumeDups:${road}`] / f[`listDups:${road}`]],
  );
}
printSummary(results, lines);
