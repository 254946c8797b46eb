// A stand-in for the daemon's Brain side, for the page's own behaviour where
// a real daemon cannot be made to misbehave on purpose (a restart on the same
// port, an event stream cut inside a character, 20,000 nodes): it serves the
// three page files with the daemon's security headers and answers the JSON
// routes from a data set that the test holds and may change. It listens on
// 127.0.0.1 only.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ASSETS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../assets/brain');
export const POLICY = "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
const FILES = { '/brain': ['index.html', 'text/html; charset=utf-8'], '/brain/app.css': ['app.css', 'text/css; charset=utf-8'], '/brain/app.js': ['app.js', 'text/javascript; charset=utf-8'] };
const KINDS = ['agent', 'brief', 'decision', 'handoff', 'lesson', 'task', 'fact', 'entry', 'file'];
const COLUMN = { agent: 0, brief: 1, decision: 2, handoff: 2, lesson: 3, task: 4, fact: 5, entry: 5, file: 6 };

// A graph of `n` entry nodes spread over the columns, with writers and edges,
// placed as the daemon places them.
export function graphOf(n, hashY, ns = 'shop') {
  const ids = [];
  const agents = ['Claude Code', 'Codex'];
  for (const a of agents) ids.push(['agent:' + a, 'agent']);
  const kinds = ['decision', 'handoff', 'lesson', 'task', 'fact', 'fact', 'decision', 'task'];
  for (let i = 0; i < n; i++) {
    const kind = kinds[i % kinds.length];
    ids.push([ns + ':' + kind + ':' + (kind === 'handoff' ? String(i).padStart(6, '0') : 'item-' + i), kind]);
  }
  ids.push(['file:src/auth.rs', 'file'], ['brief:000000000001', 'brief']);
  ids.sort((a, b) => COLUMN[a[1]] - COLUMN[b[1]] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  const perCol = {};
  for (const [, k] of ids) perCol[COLUMN[k]] = (perCol[COLUMN[k]] || 0) + 1;
  const rank = {};
  const nodes = ids.map(([id, kind], i) => {
    const col = COLUMN[kind];
    const k = (rank[col] = (rank[col] ?? -1) + 1);
    const f = perCol[col];
    const y = f <= 12 ? Math.floor((65535 * (2 * k + 1)) / (2 * f)) : hashY(id);
    const who = kind === 'agent' || kind === 'file' || kind === 'brief' ? null : i % 2;
    const label = kind === 'agent' ? id.slice(6) : kind === 'file' ? id.slice(5) : kind === 'brief' ? 'briefing 1' : null;
    return [id, KINDS.indexOf(kind), label, col, y, kind === 'agent' ? 0 : 1 + (i % 40), kind === 'task' ? 'open' : null, who];
  });
  const index = new Map(nodes.map((row, i) => [row[0], i]));
  const edges = [];
  nodes.forEach((row, i) => { if (row[7] !== null) edges.push([index.get('agent:' + agents[row[7]]), i, 'wrote']); });
  const fact = nodes.findIndex((r) => KINDS[r[1]] === 'fact');
  if (fact >= 0) edges.push([index.get('file:src/auth.rs'), fact, 'source of']);
  const decision = nodes.findIndex((r) => KINDS[r[1]] === 'decision');
  if (decision >= 0) edges.push([decision, index.get('brief:000000000001'), 'in']);
  edges.push([index.get('brief:000000000001'), index.get('agent:Codex'), 'served to']);
  edges.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const counts = Object.fromEntries([...KINDS].sort().map((k) => [k, ids.filter((x) => x[1] === k).length]));
  return { seq: 40, at: null, columns: ['agents', 'briefings', 'decisions · handoffs', 'lessons', 'plan', 'facts', 'files'], kinds: KINDS, agents, few: 12, height: 65535, nodes, edges, counts };
}

export function summaryOf(port, ns = 'shop', extra = {}) {
  return Object.assign({
    version: '0.3.0', page_build: '0123456789ab', port, read_only: true, namespace: ns, branch: 'main', seq: 40, entries: 3,
    branches: ['main', 'try-redis'], namespaces: [ns], clients: [{ client: 'Claude Code', namespace: ns }], policy: 'none',
    headline: { twice: 7, counts: { briefings: 4, handoffs_picked_up: 2, dead_ends_not_repeated: 3, stale_facts_caught: 1, claim_conflicts_avoided: 1, briefing_bytes: 0, memory_bytes: 0 } },
    handoffs: [{ key: ns + ':handoff:000002', number: '2', by: 'Claude Code', seq: 30, summary: 'Payments moved to the new client', next: null, blockers: ['waiting on <b>keys</b>'], questions: null, picked_up: { to: 'Codex', bytes: 1800, approx_tokens: 450, seq: 31, next: ['wire webhooks'] } }],
    tasks: [{ key: ns + ':task:t1', id: 't1', title: 'Wire webhooks', status: 'claimed', held_by: 'Codex', seconds_left: 125, ready: true, blocked_by: [], accept: 'npm test' },
      { key: ns + ':task:t2', id: 't2', title: 'Ship', status: 'open', ready: false, blocked_by: ['t1'] }],
    facts: [{ key: ns + ':fact:auth', value: 'Sessions live 30 minutes', sources: ['src/auth.rs'], state: 'stale', by: 'Codex', seq: 12 }],
    lessons: [{ key: ns + ':lesson:redis', lesson: 'A Redis cache broke the session tests', branch: 'try-redis', by: 'Codex', served: 2, seq: 20 }],
    briefings: [{ order: 1, to: 'Codex', bytes: 1800, approx_tokens: 450, seq: 31, carried: { decision: 2, fact: 1 }, keys: [], omitted: {}, since_commits: 3, task: null }],
    autopilot: { namespace: ns, open: [], kept_forks: [], orphans: [], journal: [{ kind: 'fork', branch: 'ap/1', detail: 'before rm -rf build' }] },
    footer: { store_bytes: 2500000, commits_retained: 1234, history_from_seq: 1, branch_entries: 3 },
  }, extra);
}

// Starts the stand-in. `state` holds what it answers: `summary(port)` (held
// back while `summaryGate`, a promise, is pending), `graph` (held back while
// `graphGate` is pending), `entries`, `hits` (the keys every search finds),
// `attention`, `eventsStatus`, and `events` (a list of
// byte chunks written once the stream opens, then held open). `requests`
// records every path asked for; `close()` ends it.
export async function startStandIn(state) {
  const requests = [];
  const streams = new Set();
  const token = state.token;
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname + url.search);
    const secure = { 'content-security-policy': POLICY, 'x-content-type-options': 'nosniff', 'referrer-policy': 'no-referrer', 'cache-control': 'no-store' };
    if (FILES[url.pathname]) {
      const [file, type] = FILES[url.pathname];
      res.writeHead(200, { 'content-type': type, ...secure });
      return res.end(fs.readFileSync(path.join(ASSETS, file)));
    }
    if (req.headers.authorization !== 'Bearer ' + token) { res.writeHead(401); return res.end('this Zelvane daemon needs the token from its endpoint file\n'); }
    if (url.pathname === '/events') {
      if (state.eventsStatus && state.eventsStatus !== 200) { res.writeHead(state.eventsStatus); return res.end(); }
      res.writeHead(200, { 'content-type': 'application/x-ndjson' });
      streams.add(res);
      res.on('close', () => streams.delete(res));
      for (const chunk of state.events || []) res.write(chunk);
      return undefined;
    }
    const json = (status, body) => { res.writeHead(status, { 'content-type': 'application/json', ...secure }); res.end(JSON.stringify(body)); };
    const name = url.pathname.replace(/^\/brain\//, '');
    const port = server.address().port;
    if (name === 'summary') return Promise.resolve(state.summaryGate).then(() => json(200, state.summary(port, url.searchParams)));
    if (name === 'graph') return Promise.resolve(state.graphGate).then(() => json(200, state.graph));
    if (name === 'attention') return json(200, { namespace: 'shop', branch: 'main', attention: state.attention || [] });
    if (name === 'entry') {
      const e = (state.entries || {})[url.searchParams.get('key')];
      return e ? json(200, e) : json(404, { error: 'there is no key `' + url.searchParams.get('key') + '`' });
    }
    if (name === 'search') return json(200, { hits: (state.hits || []).map((key) => ({ key, score: 1, snippet: '' })) });
    return json(404, { error: 'no such route' });
  });
  await new Promise((ok) => server.listen(state.port || 0, '127.0.0.1', ok));
  return {
    port: server.address().port, requests,
    push: (chunk) => { for (const s of streams) s.write(chunk); },
    endStreams: () => { for (const s of streams) s.end(); },
    close: () => new Promise((ok) => { for (const s of streams) s.destroy(); server.closeAllConnections(); server.close(ok); }),
  };
}
