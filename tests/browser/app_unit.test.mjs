// The browser-free half of the Brain page's script, loaded as a module.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const B = require('../../assets/brain/app.js');

test('readToken takes only t= with 16 to 128 lower-case hex digits', () => {
  const hex32 = '0123456789abcdef'.repeat(2);
  const cases = [
    ['#t=' + hex32, hex32],
    ['#x=1&t=' + hex32, hex32],
    ['#t=' + hex32 + '&light', hex32],
    ['#t=' + 'a'.repeat(16), 'a'.repeat(16)],
    ['#t=' + 'a'.repeat(128), 'a'.repeat(128)],
    ['#t=' + 'a'.repeat(15), null],
    ['#t=' + 'a'.repeat(129), null],
    ['#t=' + hex32.toUpperCase(), null],
    ['#xt=' + hex32, null],
    ['#t=' + hex32 + 'g', null],
    ['', null],
    [undefined, null],
  ];
  for (const [hash, want] of cases) assert.equal(B.readToken(hash), want, String(hash));
});

test('esc leaves no markup in stored text', () => {
  assert.equal(B.esc('<img src=x onerror=alert(1)>'), '&lt;img src=x onerror=alert(1)&gt;');
  assert.equal(B.esc('"><script>&#x\'</script>'), '&quot;&gt;&lt;script&gt;&amp;#x&#39;&lt;/script&gt;');
  assert.equal(B.esc('a\u2028b'), 'a\u2028b');
  assert.equal(B.esc(null), '');
});

test('text helpers: plural, headline, sizes, leases', () => {
  assert.equal(B.headline({ headline: { twice: 1 } }), '1 thing your agents did not have to learn twice');
  assert.equal(B.headline({ headline: { twice: 0 } }), '0 things your agents did not have to learn twice');
  assert.equal(B.headline({}), '0 things your agents did not have to learn twice');
  assert.equal(B.plural(1, 'entry', 'entries'), '1 entry');
  assert.equal(B.plural(3, 'node'), '3 nodes');
  for (const [b, want] of [[999, '999 B'], [1500, '2 kB'], [2500000, '2.5 MB']]) assert.equal(B.storeSize(b), want);
  assert.equal(B.lease(125), '2:05');
  assert.equal(B.tokens(0), 0);
  assert.equal(B.tokens(5), 2);
  assert.equal(B.family('shop:decision:payments'), 'decision');
  assert.equal(B.family('shop:x'), 'entry');
  assert.equal(B.short('shop:decision:payments', 'shop'), 'decision:payments');
  assert.equal(B.query({ a: 'x y', b: '', c: null, d: undefined, e: 0 }), '?a=x%20y&e=0');
  assert.equal(B.query({}), '');
});

// FNV-1a 64 with BigInt, the plain statement of the hash.
const fnvTop16 = (id) => {
  let h = 0xcbf29ce484222325n;
  for (const byte of new TextEncoder().encode(id)) h = ((h ^ BigInt(byte)) * 0x100000001b3n) & 0xffffffffffffffffn;
  return Number(h >> 48n);
};

test('hashY is the top 16 bits of 64-bit FNV-1a over UTF-8', () => {
  assert.equal(B.hashY(''), 52210);
  const ids = ['a', 'shop:decision:payments', 'agent:Claude Code', 'shop:fact:größe', 'file:src/日本.rs', '🙂'];
  for (const id of ids) assert.equal(B.hashY(id), fnvTop16(id), id);
});

const graphJson = () => ({
  seq: 9, at: null, columns: B.TITLES,
  kinds: ['agent', 'brief', 'decision', 'handoff', 'lesson', 'task', 'fact', 'entry', 'file'],
  agents: ['Claude Code'], few: 12, height: 65535,
  nodes: [
    ['agent:Claude Code', 0, 'Claude Code', 0, 32767, 0, 'connected', null],
    ['brief:000000000007', 1, 'briefing 7', 1, 32767, 8, null, null],
    ['shop:decision:payments', 2, null, 2, 32767, 3, null, 0],
    ['shop:task:t1', 5, null, 4, 32767, 4, 'open', 0],
    ['shop:fact:auth', 6, null, 5, 32767, 5, 'stale', null],
    ['file:src/auth.rs', 8, 'src/auth.rs', 6, 32767, 5, null, null],
  ],
  edges: [[0, 2, 'wrote'], [0, 3, 'wrote'], [2, 1, 'in'], [1, 0, 'served to'], [5, 4, 'source of'], [4, 2, 'cited by']],
  counts: { agent: 1 },
});

test('loadGraph decodes rows; the first graph has no fresh nodes, a later one does', () => {
  const g = B.makeGraph();
  assert.deepEqual(B.loadGraph(g, graphJson(), 1000), []);
  const d = g.byId.get('shop:decision:payments');
  assert.equal(d.label, 'payments');
  assert.equal(d.kind, 'decision');
  assert.equal(d.who, 'Claude Code');
  assert.equal(d.born, 0);
  assert.equal(g.byId.get('file:src/auth.rs').label, 'src/auth.rs');
  assert.deepEqual(g.edges[0], { a: 'agent:Claude Code', b: 'shop:decision:payments', kind: 'wrote' });
  assert.equal(g.seq, 9);
  const next = graphJson();
  next.nodes.push(['shop:lesson:l1', 4, null, 3, 32767, 10, null, null]);
  const fresh = B.loadGraph(g, next, 2000);
  assert.deepEqual(fresh.map((n) => n.id), ['shop:lesson:l1']);
  assert.equal(g.byId.get('shop:lesson:l1').born, 2000);
  assert.equal(g.byId.get('shop:decision:payments').born, 0);
  // A node that an event added and the next graph lacks is gone.
  B.addLocal(g, 'shop:note:x', 'note', 'x', null, 11, 3000);
  B.loadGraph(g, next, 4000);
  assert.equal(g.byId.has('shop:note:x'), false);
  // Garbage never throws.
  assert.deepEqual(B.loadGraph(B.makeGraph(), null, 0), []);
});

test('spaceColumn: up to twelve evenly spaced, thirteen by hash', () => {
  for (const n of [12, 13]) {
    const g = B.makeGraph();
    for (let k = 0; k < n; k++) B.addLocal(g, 'shop:task:' + String(k).padStart(2, '0'), 'task', 't', null, 1, 0);
    const ys = g.nodes.map((x) => x.y);
    const want = g.nodes.map((x, k) => (n <= 12 ? Math.floor(((2 * k + 1) * 65535) / 24) : B.hashY(x.id)));
    assert.deepEqual(ys, want, 'column of ' + n);
  }
});

test('visible: the time line hides the future in every lens; lenses pick kinds and neighbours', () => {
  const g = B.makeGraph();
  B.loadGraph(g, graphJson(), 0);
  const shown = (lens, scrub) => g.nodes.filter((n) => B.visible(g, n, lens, scrub)).map((n) => n.id);
  assert.deepEqual(shown('all', 4), ['agent:Claude Code', 'shop:decision:payments', 'shop:task:t1']);
  assert.deepEqual(shown('plan', null), ['agent:Claude Code', 'shop:task:t1']);
  assert.deepEqual(shown('fact', null), ['shop:fact:auth', 'file:src/auth.rs']);
  assert.deepEqual(shown('brief', null), ['agent:Claude Code', 'brief:000000000007', 'shop:decision:payments']);
  assert.deepEqual(shown('race', null), []);
  assert.equal(shown('handoff', null).includes('shop:task:t1'), false);
});

const ctx = { ns: 'shop', branch: 'main' };
const op = (operation, extra) => Object.assign({ kind: 'operation', operation, client: 'Codex', namespace: 'shop', branch: 'main', ok: true }, extra);

test('applyEvent: a put draws its node, edge and pulse; foreign branches are ignored', () => {
  const g = B.makeGraph();
  B.loadGraph(g, graphJson(), 0);
  const fx = B.applyEvent(g, op('put', { key: 'shop:decision:cache' }), ctx, 5);
  const n = g.byId.get('shop:decision:cache');
  assert.equal(n.label, 'decision:cache');
  assert.equal(n.col, 2);
  assert.equal(n.seq, 10);
  assert.equal(n.who, 'Codex');
  assert.ok(g.byId.has('agent:Codex'));
  assert.ok(g.edges.some((e) => e.a === 'agent:Codex' && e.b === 'shop:decision:cache' && e.kind === 'wrote'));
  assert.deepEqual(fx.pulses, [{ a: 'agent:Codex', b: 'shop:decision:cache', color: B.MINT, reverse: false, delay: 0 }]);
  assert.equal(fx.refetch, true);
  B.applyEvent(g, op('put', { key: 'shop:widget:w' }), ctx, 5);
  assert.equal(g.byId.get('shop:widget:w').kind, 'entry');
  assert.equal(g.byId.get('shop:widget:w').col, 5);
  assert.equal(B.applyEvent(g, op('put', { key: 'shop:decision:z', branch: 'other' }), ctx, 5), null);
  assert.equal(B.applyEvent(g, op('put', { key: 'farm:decision:z', namespace: 'farm' }), ctx, 5), null);
  assert.equal(B.applyEvent(g, { kind: 'mystery' }, ctx, 5), null);
  const refused = B.applyEvent(g, op('put', { key: 'shop:decision:r', ok: false }), ctx, 5);
  assert.deepEqual(refused, { pulses: [], glows: [], refetch: false, panels: false });
  assert.equal(g.byId.has('shop:decision:r'), false);
});

test('applyEvent: the table of operations', () => {
  const cases = [
    // [event, check]
    [op('handoff', { key: 'shop:handoff:000017' }), (g, fx) => { assert.equal(g.byId.get('shop:handoff:000017').label, 'handoff 17'); assert.equal(fx.pulses[0].color, B.MINT); }],
    [op('claim', { key: 'shop:task:t1', ok: false }), (g, fx) => { assert.equal(g.byId.get('shop:task:t1').state, 'open'); assert.deepEqual(fx.pulses[0], { a: 'agent:Codex', b: 'shop:task:t1', color: B.AMBER, reverse: true, delay: 0 }); assert.equal(fx.refetch, false); assert.equal(fx.panels, true); }],
    [op('claim', { key: 'shop:task:t1' }), (g, fx) => { assert.equal(g.byId.get('shop:task:t1').state, 'claimed'); assert.ok(g.edges.some((e) => e.kind === 'holds')); assert.equal(fx.pulses[0].color, B.BLUE); }],
    [op('done', { key: 'shop:task:t1' }), (g, fx) => { assert.equal(g.byId.get('shop:task:t1').state, 'done'); assert.equal(fx.refetch, true); }],
    [op('fact', { key: 'shop:fact:auth', detail: 'stale' }), (g, fx) => { assert.deepEqual(fx.pulses.map((p) => [p.a, p.b]), [['file:src/auth.rs', 'shop:fact:auth'], ['shop:fact:auth', 'shop:decision:payments']]); }],
    [op('fact', { key: 'shop:fact:auth', detail: 'fresh' }), (g) => assert.equal(g.byId.get('shop:fact:auth').state, null)],
    [op('delete', { key: 'shop:decision:payments' }), (g) => { assert.equal(g.byId.has('shop:decision:payments'), false); assert.equal(g.edges.some((e) => e.b === 'shop:decision:payments' || e.a === 'shop:decision:payments'), false); }],
    [op('merge'), (g, fx) => assert.equal(fx.refetch, true)],
    [op('unknown-op', { key: 'shop:decision:q' }), (g, fx) => { assert.deepEqual(fx, { pulses: [], glows: [], refetch: false, panels: false }); assert.equal(g.byId.has('shop:decision:q'), false); }],
    [op('lesson', {}), (g, fx) => assert.deepEqual(fx, { pulses: [], glows: [], refetch: false, panels: false })],
    [{ kind: 'hello', port: 1, clients: [{ client: 'Gemini' }] }, (g, fx) => { assert.equal(g.byId.get('agent:Gemini').state, 'connected'); assert.deepEqual(fx.glows, []); }],
    [{ kind: 'connected', client: 'Other', namespace: 'farm' }, (g, fx) => { assert.equal(g.byId.get('agent:Other').state, 'connected'); assert.deepEqual(fx.glows, ['agent:Other']); }],
    [{ kind: 'disconnected', client: 'Claude Code' }, (g) => assert.equal(g.byId.get('agent:Claude Code').state, 'away')],
  ];
  for (const [ev, check] of cases) {
    const g = B.makeGraph();
    B.loadGraph(g, graphJson(), 0);
    const fx = B.applyEvent(g, ev, ctx, 1);
    assert.ok(fx, JSON.stringify(ev));
    check(g, fx);
  }
});

test('announce pulses a fresh briefing from its sources and, later, to its reader', () => {
  const g = B.makeGraph();
  B.loadGraph(g, graphJson(), 0);
  const pulses = B.announce(g, [g.byId.get('brief:000000000007')]);
  assert.deepEqual(pulses.map((p) => [p.a, p.b, p.color, p.delay]), [
    ['shop:decision:payments', 'brief:000000000007', B.MINT, 0],
    ['brief:000000000007', 'agent:Claude Code', B.VIOLET, 900],
  ]);
});

test('reconcile wait grows with the graph between 400 and 5000 ms', () => {
  for (const [n, want] of [[0, 400], [1000, 400], [20000, 1000], [200000, 5000]]) assert.equal(B.reconcileWait(n), want);
});

test('nearest moves along the arrow, prefers little sideways drift, and stays at the edge', () => {
  const nodes = [{ id: 'a', x: 0, y: 0 }, { id: 'b', x: 10, y: 0 }, { id: 'c', x: 10, y: 3 }, { id: 'd', x: 5, y: 20 }, { id: 'e', x: 10, y: 0 }];
  const pos = (n) => n;
  assert.equal(B.nearest(nodes, nodes[0], 'right', pos).id, 'b');  // b and e tie: the earlier wins
  assert.equal(B.nearest(nodes, nodes[0], 'down', pos).id, 'c');   // 3 + 2.5 * 10 beats 20 + 2.5 * 5
  assert.equal(B.nearest(nodes, nodes[1], 'right', pos), null);
  assert.equal(B.nearest(nodes, nodes[0], 'left', pos), null);
});

test('autopilotRows: forks, kept forks, orphans, then the last eight journal entries newest first', () => {
  assert.equal(B.autopilotRows({}), 'Nothing yet. Autopilot is off until a repository switches it on.');
  assert.equal(B.autopilotRows(null), 'Nothing yet. Autopilot is off until a repository switches it on.');
  const journal = Array.from({ length: 12 }, (_, i) => ({ kind: 'k' + i, detail: 'd' + i, branch: i === 11 ? 'f' : undefined }));
  const rows = B.autopilotRows({
    open: [{ fork: 'ap/1', parent: 'main', action: 'rm -rf build', rule: 'rm', client: 'Codex' }],
    kept_forks: ['ap/0'],
    orphans: [{ branch: 'ap/x', why: 'gone', merge_then_discard: ['zelvane merge ap/x', 'zelvane discard ap/x'], discard: 'zelvane discard ap/x' }],
    journal,
  });
  const v = rows.map((r) => r.lines[0].t);
  assert.deepEqual(v.slice(0, 4), ['fork open: ap/1', 'fork kept: ap/0', 'no git branch: ap/x', 'k11 · f']);
  assert.equal(rows.length, 3 + 8);
  assert.equal(v[v.length - 1], 'k4');
  assert.equal(rows[0].lines[1].t, 'from main before “rm -rf build” (rule: rm) · Codex');
  assert.equal(rows[2].lines[2].t, 'zelvane merge ap/x, then zelvane discard ap/x');
  assert.equal(rows[2].lines[3].t, 'or zelvane discard ap/x');
  assert.deepEqual(rows.slice(0, 3).map((r) => r.st.t), ['open', 'kept', 'orphan']);
});

test('panel rows: wording of tasks, briefings, handoffs; markup escapes stored text', () => {
  const [claimed, blocked, plain, done] = B.taskRows([
    { key: 'k1', title: 'T', held_by: 'Codex', seconds_left: 125 },
    { key: 'k2', id: 'i2', ready: false, blocked_by: ['a', 'b'] },
    { key: 'k3', title: 'P', ready: false },
    { key: 'k4', title: 'D', status: 'done' },
  ]);
  assert.equal(claimed.st.t, 'claimed by Codex · lease 2:05');
  assert.equal(blocked.st.t, 'blocked by a, b');
  assert.equal(blocked.lines[0].t, 'i2');
  assert.equal(plain.st.t, 'ready');
  assert.equal(done.icon, 'i-task-done');
  const [brief] = B.briefingRows([{ to: 'Codex', bytes: 10, carried: { fact: 1, decision: 2 }, omitted: { lessons: 3 }, since_commits: 4 }]);
  assert.equal(brief.lines[0].t, 'to Codex · 10 B · about 3 tokens');
  assert.equal(brief.lines[1].t, '1 fact, 2 decisions · cut to fit: 3 lessons · since last look: 4 commits');
  assert.equal(B.briefingRows([{ to: 'x', bytes: 0, carried: {} }])[0].lines[1].t, 'empty project: a hint to start');
  const [h] = B.handoffRows([{ key: 'shop:handoff:1', by: null, summary: 's', picked_up: null, blockers: ['x', 'y'] }]);
  assert.deepEqual(h.lines[0].parts.map((p) => p.t), ['someone', ' → ', 'waiting for pickup']);
  assert.equal(h.lines[2].t, 'blocked: x; y');
  const evil = '<img src=x onerror=alert(1)>';
  const html = B.rowsHtml(B.factRows([{ key: '"><script>', value: evil, sources: [evil], state: evil }]), '');
  assert.equal(html.includes('<img'), false);
  assert.equal(html.includes('<script'), false);
  assert.ok(html.includes('data-key="&quot;&gt;&lt;script&gt;"'));
});

// A fake io whose stream yields the given byte chunks.
const streamIo = (status, chunks, opts = {}) => ({
  TextDecoder,
  fetch: async (url, init) => {
    if (opts.seen) opts.seen.push([url, init]);
    if (opts.fail) throw new TypeError('network');
    let i = 0;
    return {
      status, ok: status >= 200 && status < 300,
      body: opts.noBody ? null : {
        getReader: () => ({
          read: async () => {
            if (opts.breakAt === i) throw new TypeError('connection reset');
            return i < chunks.length ? { done: false, value: chunks[i++] } : { done: true };
          },
        }),
      },
    };
  },
});
const collect = async (io) => {
  const lines = [], ends = [];
  await B.streamEvents(io, 'tok', (l) => lines.push(l), (w) => ends.push(w));
  return { lines, ends };
};

test('streamEvents decodes across chunks split inside a character and skips what is not JSON', async () => {
  const text = '{"kind":"hello","port":1}\n\nnot json\n{"kind":"operation","key":"shop:fact:größe 🙂"}\n{"kind":"tail"}';
  const bytes = new TextEncoder().encode(text);
  const at = text.indexOf('ö');
  const cutAt = new TextEncoder().encode(text.slice(0, at)).length + 1;  // inside the two bytes of ö
  const emoji = new TextEncoder().encode(text.slice(0, text.indexOf('🙂'))).length + 2;
  const chunks = [bytes.slice(0, cutAt), bytes.slice(cutAt, emoji), bytes.slice(emoji)];
  const seen = [];
  const { lines, ends } = await collect(streamIo(200, chunks, { seen }));
  assert.deepEqual(lines.map((l) => l.key || l.kind), ['hello', 'shop:fact:größe 🙂', 'tail']);
  assert.deepEqual(ends, ['ended']);
  assert.equal(seen[0][0], '/events');
  assert.equal(seen[0][1].headers.authorization, 'Bearer tok');
  assert.equal(seen[0][1].cache, 'no-store');
});

test('streamEvents ends exactly once with the reason', async () => {
  const cases = [
    [streamIo(200, [], { fail: true }), 'unreachable'],
    [streamIo(401, []), 'refused'],
    [streamIo(500, []), 'HTTP 500'],
    [streamIo(200, [], { noBody: true }), 'HTTP 200'],
    [streamIo(200, [new TextEncoder().encode('{"a":1}\n')], { breakAt: 1 }), 'ended'],
  ];
  for (const [io, want] of cases) assert.deepEqual((await collect(io)).ends, [want]);
});

const jsonIo = (status, body, seen) => ({
  TextDecoder,
  fetch: async (url, init) => { seen.push([url, init]); return { status, ok: status >= 200 && status < 300, text: async () => JSON.stringify(body) }; },
});

test('session.get: query, bearer, refusal stops for good, errors carry the daemon text', async () => {
  const seen = [];
  const s = B.makeSession(jsonIo(404, { error: 'there is no branch `x`' }, seen));
  s.token = 'tok';
  await assert.rejects(s.get('graph', { ns: 'shop', branch: 'x', at: null }), /there is no branch `x`/);
  assert.equal(seen[0][0], '/brain/graph?ns=shop&branch=x');
  assert.equal(seen[0][1].headers.authorization, 'Bearer tok');
  const stopped = B.makeSession(jsonIo(401, {}, seen));
  const states = [];
  stopped.listeners.push((st) => states.push(st));
  await assert.rejects(stopped.get('summary'), /stopped/);
  assert.equal(stopped.why, 'the token was refused: a different daemon answers here now');
  const before = seen.length;
  await assert.rejects(stopped.get('summary'), /stopped/);
  assert.equal(seen.length, before);
  stopped.set('connected');
  assert.deepEqual(states, ['stopped']);
});

test('exportIo answers from the data and never from the network', async () => {
  const data = {
    summary: { namespace: 'shop' }, graph: { nodes: [] },
    entries: { 'shop:fact:a': { key: 'shop:fact:a', value: 'Uses Postgres 16' }, 'shop:fact:b': { key: 'shop:fact:b', value: 'redis' } },
  };
  const io = B.exportIo(data, { TextDecoder });
  const get = async (url) => { const r = await io.fetch(url); return [r.status, await r.json()]; };
  assert.deepEqual(await get('/brain/summary'), [200, { namespace: 'shop' }]);
  assert.deepEqual(await get('/brain/entry?key=shop%3Afact%3Ab'), [200, data.entries['shop:fact:b']]);
  assert.deepEqual(await get('/brain/entry?key=nope'), [404, { error: 'not in this export' }]);
  assert.deepEqual(await get('/brain/entry?key=__proto__'), [404, { error: 'not in this export' }]);
  assert.deepEqual(await get('/brain/search?q=POSTGRES%20uses'), [200, { hits: [{ key: 'shop:fact:a', score: 1, snippet: '' }] }]);
  assert.deepEqual(await get('/brain/search?q=%20'), [200, { hits: [] }]);
  assert.deepEqual(await get('/brain/attention'), [404, { error: 'not part of an export' }]);
  assert.deepEqual(await get('/events'), [404, { error: 'not part of an export' }]);
});

test('hashY places a node where the daemon does in a crowded column, for 1,000 random ids', async () => {
  const { startDaemon } = await import('./real_daemon.mjs');
  const d = await startDaemon();
  try {
    const alphabet = [...'abcxyz019-_.:/ éßø中文😀\u0301'];
    let seed = 35;
    const next = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed; };
    const ids = new Set();
    while (ids.size < 1000) {
      let id = 'shop:decision:';
      for (let n = 1 + (next() % 12); n > 0; n--) id += alphabet[next() % alphabet.length];
      ids.add(id);
    }
    for (const id of ids) await d.put(id, 'x');
    const graph = await (await d.get('/brain/graph?ns=shop')).json();
    const placed = graph.nodes.filter((n) => ids.has(n[0]));
    assert.equal(placed.length, 1000);
    for (const [id, , , col, y] of placed) assert.deepEqual([col, y], [2, B.hashY(id)], id);
  } finally { await d.stop(); }
});

// Feeds `text` to a jsonReader in pieces of `size` characters.
const readInPieces = (text, size) => {
  const r = B.jsonReader();
  for (let i = 0; i < text.length; i += size) r.push(text.slice(i, i + size));
  return r.end();
};

test('jsonReader reads a graph in pieces of any size as JSON.parse reads it whole', () => {
  const tricky = graphJson();
  tricky.nodes.push(['shop:note:a"],[x', 7, 'brackets ] [ and , commas "quoted" \\ back\\slash', 5, 1, 1, null, null],
    ['shop:note:größe 🙂', 7, '\u2028', 5, 2, 2, null, null]);
  tricky.counts = { nested: { list: [1, [2, 3]] }, 'a "key" with [brackets]': 1 };
  const cases = [
    ['a graph', JSON.stringify(tricky)],
    ['a graph with white space', JSON.stringify(tricky, null, 2)],
    ['empty arrays', '{"nodes":[],"edges":[ ],"seq":1}'],
    ['an error object', '{"error":"there is no branch `x`"}'],
    ['not an object', '[[1,2],[3]]'],
    ['a bare text', '"nodes"'],
  ];
  for (const [what, text] of cases) {
    for (const size of [1, 2, 3, 7, 64, text.length]) assert.deepEqual(readInPieces(text, size), JSON.parse(text), what + ', pieces of ' + size);
  }
  for (const bad of ['{"nodes":[[1],[2]', '{"nodes":[[1],[2]],}', '', '{"nodes":[[1] [2]]}']) {
    assert.throws(() => readInPieces(bad, 3), SyntaxError, bad);
  }
});

test('loadGraphSteps leaves the graph as it was until its last step', () => {
  const g = B.makeGraph();
  B.loadGraph(g, graphJson(), 0);
  const big = graphJson();
  for (let i = 0; i < 10000; i++) big.nodes.push(['shop:note:n' + i, 7, null, 5, i, 9, null, null]);
  const steps = B.loadGraphSteps(g, big, 5);
  let yields = 0;
  for (let r = steps.next(); !r.done; r = steps.next()) {
    yields++;
    assert.equal(g.nodes.length, 6);
  }
  assert.ok(yields >= 2, yields + ' steps');
  assert.equal(g.nodes.length, 10006);
  assert.equal(g.byId.get('shop:note:n9999').born, 5);
});

// Text of 6 pixels a character, for layouts without a browser.
const measure = (text) => Array.from(text).length * 6;
const label = (text, x, y, more = {}) => Object.assign({ text, x, y, align: 'center', size: 10, font: 'f' }, more);

test('placeLabels keeps labels inside the drawing and off one another', () => {
  const cases = [
    // [what, items, W, H, the texts placed and their left edges]
    ['a label at the left edge is moved inside', [label('Claude Code (away)', 10, 50)], 400, 100, [['Claude Code (away)', 3]]],
    ['a right-aligned label at the right edge is moved inside', [label('src/auth.rs', 398, 50, { align: 'right' })], 400, 100, [['src/auth.rs', 331]]],
    ['a second label on the first is left out', [label('first', 100, 50), label('second', 110, 52)], 400, 100, [['first', 85]]],
    ['labels on separate lines both stay', [label('first', 100, 50), label('second', 100, 70)], 400, 100, [['first', 85], ['second', 82]]],
    ['a label wider than its room is cut with an ellipsis', [label('decisions · handoffs', 50, 50, { max: 60 })], 400, 100, [['decisions…', 20]]],
    ['a label wider than the drawing is cut to it', [label('x'.repeat(100), 200, 50)], 120, 100, [['x'.repeat(18) + '…', 3]]],
    ['a label with no room at all is left out', [label('wide', 50, 50, { max: 8 })], 400, 100, []],
    ['a label above the top is left out', [label('high', 50, 4)], 400, 100, []],
  ];
  for (const [what, items, W, H, want] of cases) {
    const placed = B.placeLabels(items, W, H, measure);
    assert.deepEqual(placed.map((p) => [p.text, Math.round(p.x)]), want, what);
    for (const p of placed) assert.ok(p.x >= 0 && p.x + p.w <= W && p.y >= 0 && p.y + p.h <= H, what);
  }
});

test('session.get with a reader reads the body as it arrives, split inside a character', async () => {
  const text = JSON.stringify(Object.assign(graphJson(), { at: 'größe' }));
  const bytes = new TextEncoder().encode(text);
  const split = bytes.indexOf(0xc3) + 1;  // inside the ö
  const body = () => new ReadableStream({ start(c) { c.enqueue(bytes.slice(0, split)); c.enqueue(bytes.slice(split)); c.close(); } });
  const io = { TextDecoder, fetch: async () => ({ status: 200, ok: true, body: body(), text: async () => { throw new Error('read whole'); } }) };
  const s = B.makeSession(io);
  s.token = 'x';
  assert.deepEqual(await s.get('graph', {}, B.jsonReader()), JSON.parse(text));
  const bad = { TextDecoder, fetch: async () => ({ status: 200, ok: true, body: new ReadableStream({ start(c) { c.enqueue(bytes.slice(0, 40)); c.close(); } }) }) };
  const t = B.makeSession(bad);
  t.token = 'x';
  await assert.rejects(t.get('graph', {}, B.jsonReader()), /the answer was not JSON/);
});
