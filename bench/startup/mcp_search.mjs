// Word search over stdio against the npm reference memory server, from the
// same SDK client, in one run (`npm run bench:search`), on each road of ROADS
// (mcp_common.mjs; the goals are judged on the daemon road), the roads'
// sessions alternating with one reference: `zelvane_search` with
// `text` against `search_nodes` at 10^4 and at 10^5 entries holding the same
// values (one in a hundred holds "checksum"), calls alternating one by one;
// a one-word query ("checksum") and a two-word one ("checksum retries",
// whose last word is in about a fifth of the values). Then our search right
// after a put into the same session, alternating with the search alone, so
// the index has one change to take in before each of those searches. Each
// timed call of the alternation follows a pause of 50 ms. RUNS
// runs (default 3) with fresh servers, then the min and median of each
// figure; the load average is printed with each run. SIZES (default
// 10000,100000) names the store sizes, each against the one before it.
import { loadavg } from 'node:os';

import {
  call, entryValue, median, pipelined, printSummary, roads, runFigures, startReference, startZelvane, stopAll, stop,
  timed, writeReferenceFile,
} from './mcp_common.mjs';

const runs = Number(process.env.RUNS ?? 3);
const rounds = Number(process.env.ROUNDS ?? 30);
const sizes = (process.env.SIZES ?? '10000,100000').split(',').map(Number);
const queries = { one: 'checksum', two: 'checksum retries' };
const settle = () => new Promise((done) => setTimeout(done, 50));

async function at(n, f) {
  const zs = {};
  for (const road of roads) {
    zs[road] = await startZelvane('bench', road);
    await pipelined(zs[road], n, (i) => ['zelvane_put', { key: `bench:note:${i}`, value: entryValue(i) }]);
  }
  const entities = [];
  for (let i = 0; i < n; i++) entities.push({ name: `bench:note:${i}`, entityType: 'note', observations: [entryValue(i)] });
  const r = await startReference(writeReferenceFile(`memory-${n}-${Date.now()}.jsonl`, entities));
  for (const [name, text] of Object.entries(queries)) {
    for (let i = 0; i < 3; i++) {  // warm: the first search builds our index
      for (const z of Object.values(zs)) await call(z, 'zelvane_search', { text });
      await call(r, 'search_nodes', { query: text });
    }
    const times = Object.fromEntries(roads.map((road) => [road, []])), rs = [];
    for (let i = 0; i < rounds; i++) {
      // Each call after a pause, so that neither server's after-work (the
      // reference's garbage collection) lands inside another's call.
      const sides = [
        ...roads.map((road) => async () => {
          await settle();
          times[road].push(await timed(zs[road], 'zelvane_search', { text }));
        }),
        async () => { await settle(); rs.push(await timed(r, 'search_nodes', { query: text })); }];
      for (const side of i % 2 ? sides.reverse() : sides) await side();
    }
    for (const road of roads) f[`z_${name}_${n}:${road}`] = median(times[road]);
    f[`r_${name}_${n}`] = median(rs);
  }
  await stop(r);
  // A put before each search against the search alone.
  for (const road of roads) {
    const z = zs[road];
    const after = [], alone = [];
    for (let i = 0; i < rounds; i++) {
      await call(z, 'zelvane_put', { key: `bench:late:${i}`, value: entryValue(n + i) });
      after.push(await timed(z, 'zelvane_search', { text: queries.one }));
      alone.push(await timed(z, 'zelvane_search', { text: queries.one }));
    }
    f[`z_after_put_${n}:${road}`] = median(after);
    f[`z_alone_${n}:${road}`] = median(alone);
    await stop(z);
  }
}

const results = [];
try {
  for (let run = 1; run <= runs; run++) {
    const f = {};
    const load = loadavg()[0];
    for (const n of sizes) await at(n, f);
    results.push(f);
    console.log(`run ${run} (load average ${load.toFixed(1)} to ${loadavg()[0].toFixed(1)}): ${runFigures(f)}`);
  }
} finally {
  await stopAll();
}

const lines = [];
const power = (n) => `10^${Math.round(Math.log10(n))}`;
for (const n of sizes)
  for (const name of Object.keys(queries))
    lines.push([`search_nodes "${queries[name]}" at ${n}`, (f) => f[`r_${name}_${n}`], 'ms']);
for (const road of roads) {
  const z = (name) => (f) => f[`${name}:${road}`];
  for (const n of sizes) {
    for (const name of Object.keys(queries)) {
      lines.push([`${road}: zelvane_search "${queries[name]}" at ${n}`, z(`z_${name}_${n}`), 'ms']);
      lines.push([`${road}: reference time / ours, "${queries[name]}" at ${n} (goal >= 5)`,
        (f) => f[`r_${name}_${n}`] / f[`z_${name}_${n}:${road}`]]);
    }
    lines.push([`${road}: search right after a put at ${n} / search alone`,
      (f) => f[`z_after_put_${n}:${road}`] / f[`z_alone_${n}:${road}`]]);
  }
  for (let i = 1; i < sizes.length; i++) {
    const [low, high] = [sizes[i - 1], sizes[i]];
    for (const name of Object.keys(queries))
      lines.push([`${road}: ours at ${power(high)} / ours at ${power(low)}, "${queries[name]}" (flat: about 1)`,
        (f) => f[`z_${name}_${high}:${road}`] / f[`z_${name}_${low}:${road}`]]);
  }
}
printSummary(results, lines);
