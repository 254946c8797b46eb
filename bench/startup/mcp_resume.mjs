// The resume briefing over stdio against the npm reference memory server's
// `read_graph`, from the same SDK client, in one run (`npm run bench:resume`):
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
import path from 'node:path';
import {
  call, entryValue, median, pipelined, printSummary, projectDir, random, runFigures, startReference, startZelvane,
  stop, stopAll, timed, writeReferenceFile,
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
  const z = await startZelvane();
  await call(z, 'zelvane_handoff', {
    summary: 'The cache layer retries are half done', done: ['retry loop'], next: ['timeouts'], namespace: 'bench',
  });
  let seeded = 1;  // the handoff
  for (const n of sizes) {
    await pipelined(z, n - seeded, (i) => putCall(projectEntry('bench', seeded + i)));
    const entities = [{ name: 'bench:handoff:1', entityType: 'handoff', observations: ['The cache layer retries are half done'] }];
    for (let i = 1; i < n; i++) entities.push(entity(projectEntry('bench', i)));
    seeded = n;
    const r = await startReference(writeReferenceFile(`graph-${n}.jsonl`, entities));
    await call(z, 'zelvane_resume', resumeArgs('bench'));  // warm both (the reference at 10^5 takes a minute)
    if (n < 100_000) await call(r, 'read_graph', {});
    // At 10^5 the reference's answer is some 55 MB, which the SDK client
    // reads in about a minute (it joins every chunk onto the whole buffer
    // read so far), and a list of the namespace would be as large: three
    // rounds there, and no list.
    const steps = [() => timed(z, 'zelvane_resume', resumeArgs('bench')), () => timed(r, 'read_graph', {})];
    if (n < 100_000) steps.push(() => timed(z, 'zelvane_list', { prefix: 'bench:' }));
    const [resume, graph, list] = await alternate(n < 100_000 ? 10 : 3, steps);
    await stop(r);
    Object.assign(f, { [`resume${n}`]: resume, [`graph${n}`]: graph, ...(list === undefined ? {} : { [`list${n}`]: list }) });
  }
  await stop(z);
}

async function flagScan(f) {
  const z = await startZelvane();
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
  Object.assign(f, { resumeDups: dups, resumeUniq: uniq, listDups: list });
}

const results = [];
try {
  for (let run = 1; run <= runs; run++) {
    const f = {};
    await bySize(f);
    await flagScan(f);
    results.push(f);
    console.log(`run ${run}: ${runFigures(f)}`);
  }
} finally {
  await stopAll();
}

const lines = [];
for (const n of sizes)
  lines.push(
    [`zelvane_resume at ${n}`, (f) => f[`resume${n}`], 'ms'],
    [`read_graph at ${n}`, (f) => f[`graph${n}`], 'ms'],
    ...(n < 100_000 ? [[`zelvane_list of the namespace at ${n}`, (f) => f[`list${n}`], 'ms']] : []),
    [`resume / read_graph at ${n} (goal < 1)`, (f) => f[`resume${n}`] / f[`graph${n}`]],
  );
lines.push(
  ['resume growth 10^3 -> 10^4 (goal <= 10)', (f) => f.resume10000 / f.resume1000],
  ['resume growth 10^4 -> 10^5 (goal <= 10)', (f) => f.resume100000 / f.resume10000],
  ['resume / list at 10^4 (goal <= 10)', (f) => f.resume10000 / f.list10000],
  ['resume of the 2000-key group, same values', (f) => f.resumeDups, 'ms'],
  ['resume of the 2000-key group, different values', (f) => f.resumeUniq, 'ms'],
  ['zelvane_list of the group namespace', (f) => f.listDups, 'ms'],
  ['flag scan (difference) / list', (f) => (f.resumeDups - f.resumeUniq) / f.listDups],
  ['resume of the group / list', (f) => f.resumeDups / f.listDups],
);
printSummary(results, lines);
