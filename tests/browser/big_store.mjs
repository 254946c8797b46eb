// A big store for the Brain page, made the way agents make one: entries of
// every family written through a real daemon's MCP endpoint, many requests
// in flight at once. The contents follow a seed, so two runs with the same
// size and seed write the same store. The browser suite makes 2×10^4
// entries; the benchmarks under bench/ make 2×10^5 with the same script.
//   node tests/browser/big_store.mjs ENTRIES [SEED]   (prints the page's address and keeps serving until stdin closes)
import { startDaemon } from './real_daemon.mjs';

// A seeded generator (xorshift32): the same seed, the same numbers.
export const seeded = (seed) => {
  let x = (seed >>> 0) || 1;
  return () => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x / 4294967296;
  };
};

const WORDS = ['payments', 'session', 'cache', 'webhook', 'retry', 'schema', 'login', 'refund', 'queue', 'index',
  'token', 'build', 'deploy', 'timeout', 'invoice', 'report', 'search', 'upload', 'audit', 'migrate'];
// One in `HANDOFF_EVERY` entries is a handoff, so the Handoffs panel is long.
export const HANDOFF_EVERY = 10;

// Writes `count` entries into project `ns` of daemon `d` (from startDaemon).
export async function fillStore(d, count, seed = 1, ns = 'shop') {
  const random = seeded(seed);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const phrase = (n) => Array.from({ length: n }, () => pick(WORDS)).join(' ');
  const writes = [];
  for (let i = 0; i < count; i++) {
    if (i % HANDOFF_EVERY === HANDOFF_EVERY - 1) {
      writes.push(() => d.call('zelvane_handoff', { summary: 'Handoff ' + i + ': ' + phrase(6), next: [phrase(3)], namespace: ns }));
      continue;
    }
    const family = pick(['decision', 'fact', 'task', 'lesson', 'note', 'decision', 'fact']);
    const key = ns + ':' + family + ':' + pick(WORDS) + '-' + i;
    writes.push(() => d.put(key, phrase(4 + Math.floor(random() * 12))));
  }
  // A connection the loaded machine fails to open was never a request, so
  // it is tried again; any other failure ends the run.
  const attempt = async (write, tries = 5) => {
    try { await write(); } catch (e) {
      if (tries === 0 || e?.cause?.syscall !== 'connect') throw e;
      await new Promise((ok) => setTimeout(ok, 200));
      await attempt(write, tries - 1);
    }
  };
  let next = 0;
  const worker = async () => { while (next < writes.length) await attempt(writes[next++]); };
  await Promise.all(Array.from({ length: 16 }, worker));
}

if (import.meta.url === 'file://' + process.argv[1]) {
  const count = Number(process.argv[2] || 20000), seed = Number(process.argv[3] || 1);
  const d = await startDaemon();
  const started = Date.now();
  await fillStore(d, count, seed);
  await d.leave();
  console.log(`http://127.0.0.1:${d.port}/brain#t=${d.readToken}`);
  console.error(`${count} entries in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  process.stdin.resume();
  process.stdin.on('end', async () => { await d.stop(); process.exit(0); });
}
