// The Brain page. Two halves: `Brain` runs without a browser (text helpers,
// the token reader, the session, the event-stream reader, the graph model,
// event application, visibility, the panel rows, keyboard geometry) and takes
// its input and output as arguments; `boot(document, window)` wires it to the
// page. Every stored text reaches the markup through `esc` or as plain text.
'use strict';

const Brain = (() => {
  // ---- text helpers ----
  const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  const esc = (s) => String(s == null ? '' : s).replace(/[&<>"']/g, (c) => ESC[c]);
  const plural = (n, one, many) => n + ' ' + (n === 1 ? one : (many || one + 's'));
  const tokens = (bytes) => (bytes > 0 ? Math.ceil(bytes / 4) : 0);
  const num = (v) => (typeof v === 'number' && isFinite(v) ? v : 0);
  const str = (v) => (typeof v === 'string' ? v : '');
  const list = (v) => (Array.isArray(v) ? v : []);
  const headline = (summary) => {
    const n = num(summary && summary.headline && summary.headline.twice);
    return n + ' ' + (n === 1 ? 'thing' : 'things') + ' your agents did not have to learn twice';
  };
  const storeSize = (b) => (b >= 1e6 ? (b / 1e6).toFixed(1) + ' MB' : b >= 1000 ? Math.round(b / 1000) + ' kB' : b + ' B');
  const lease = (seconds) => {
    const s = Math.max(0, Math.floor(num(seconds)));
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  };
  const family = (key) => {
    const parts = String(key).split(':');
    return parts.length >= 3 ? parts[1] : 'entry';
  };
  const short = (key, ns) => (ns && String(key).startsWith(ns + ':') ? String(key).slice(ns.length + 1) : String(key));
  const cut = (s, n) => {
    const chars = Array.from(s);
    return chars.length > n ? chars.slice(0, n - 1).join('') + '…' : s;
  };

  // The read token: `t=` at the start of the fragment or after "#" or "&",
  // 16 to 128 lower-case hexadecimal digits, then "&" or the end.
  const readToken = (hash) => {
    const m = /(?:^|[#&])t=([0-9a-f]{16,128})(?:&|$)/.exec(String(hash || ''));
    return m ? m[1] : null;
  };

  const query = (params) => {
    const pairs = [];
    for (const [k, v] of Object.entries(params || {})) {
      if (v === undefined || v === null || v === '') continue;
      pairs.push(encodeURIComponent(k) + '=' + encodeURIComponent(String(v)));
    }
    return pairs.length ? '?' + pairs.join('&') : '';
  };

  // ---- session ----
  const makeSession = (io) => {
    const s = { state: 'connecting', why: '', token: null, port: null, version: null, listeners: [] };
    const init = () => ({ headers: { authorization: 'Bearer ' + s.token }, cache: 'no-store' });
    s.set = (state, why) => {
      if (s.state === 'stopped') return;
      s.state = state;
      s.why = why || '';
      for (const f of s.listeners) f(state);
    };
    s.url = (name, params) => '/brain/' + name + query(params);
    s.fetch = (name, params) => io.fetch(s.url(name, params), init());
    s.get = async (name, params) => {
      if (s.state === 'stopped') throw new Error('stopped');
      const res = await s.fetch(name, params);
      if (res.status === 401) {
        s.set('stopped', 'the token was refused: a different daemon answers here now');
        throw new Error('stopped');
      }
      const text = await res.text();
      let body;
      try { body = JSON.parse(text); } catch (e) { body = undefined; }
      if (!res.ok) throw new Error(body && typeof body.error === 'string' ? body.error : 'HTTP ' + res.status);
      if (body === undefined) throw new Error('the answer was not JSON');
      return body;
    };
    s.probe = async () => {
      let res;
      try { res = await s.fetch('summary'); } catch (e) {
        s.set('stopped', 'the daemon did not answer');
        return false;
      }
      if (res.status === 401) { s.set('stopped', 'the token was refused'); return false; }
      if (!res.ok) { s.set('stopped', 'HTTP ' + res.status); return false; }
      return true;
    };
    return s;
  };

  // The event stream: parsed lines in order, then `onEnd` exactly once.
  const streamEvents = async (io, token, onLine, onEnd) => {
    let ended = false;
    const end = (why) => { if (!ended) { ended = true; onEnd(why); } };
    let res;
    try {
      res = await io.fetch('/events', { headers: { authorization: 'Bearer ' + token }, cache: 'no-store' });
    } catch (e) { return end('unreachable'); }
    if (res.status === 401) return end('refused');
    if (!res.ok || !res.body) return end('HTTP ' + res.status);
    const decoder = new io.TextDecoder('utf-8');
    let buf = '';
    const emit = (line) => {
      if (!line.trim()) return;
      let v;
      try { v = JSON.parse(line); } catch (e) { return; }
      try { onLine(v); } catch (e) { /* one bad line never ends the stream */ }
    };
    const cutLines = () => {
      let i;
      while ((i = buf.indexOf('\n')) >= 0) { const line = buf.slice(0, i); buf = buf.slice(i + 1); emit(line); }
    };
    try {
      const reader = res.body.getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        buf += decoder.decode(value, { stream: true });
        cutLines();
      }
      buf += decoder.decode();
      cutLines();
      emit(buf);
    } catch (e) { /* a broken connection ends the stream like a close */ }
    end('ended');
  };

  // ---- graph model ----
  const COLX = [0.06, 0.22, 0.38, 0.54, 0.70, 0.86, 0.97];
  const TITLES = ['agents', 'briefings', 'decisions · handoffs', 'lessons', 'plan', 'facts', 'files'];
  const KIND_COL = { agent: 0, brief: 1, decision: 2, handoff: 2, lesson: 3, task: 4, fact: 5, entry: 5, note: 5, file: 6 };
  const AMBER = '#f2b866', MINT = '#3ddc97', BLUE = '#7fd1e8', VIOLET = '#b39dff', GREY = '#9eb3c2';
  const KIND_COLOR = {
    decision: MINT, handoff: MINT, fact: GREY, entry: GREY, note: GREY,
    task: BLUE, lesson: AMBER, file: '#1c7293', agent: '#e6edf3', brief: VIOLET,
  };
  const column = (kind) => (Object.prototype.hasOwnProperty.call(KIND_COL, kind) ? KIND_COL[kind] : 5);

  const makeGraph = () => ({
    nodes: [], byId: new Map(), edges: [], few: 12, height: 65535,
    seq: 0, at: null, counts: {}, loaded: false, links: null,
  });
  const changed = (g) => { g.links = null; };

  // The top 16 bits of the 64-bit FNV-1a hash of the id's UTF-8 bytes, held
  // as four 16-bit limbs (the prime is 2^40 + 0x1b3).
  const utf8 = new TextEncoder();
  const hashY = (id) => {
    let h0 = 0x2325, h1 = 0x8422, h2 = 0x9ce4, h3 = 0xcbf2;
    for (const byte of utf8.encode(String(id))) {
      h0 ^= byte;
      let r0 = h0 * 0x1b3, r1 = h1 * 0x1b3, r2 = h2 * 0x1b3 + h0 * 0x100, r3 = h3 * 0x1b3 + h1 * 0x100;
      r1 += r0 >>> 16; r2 += r1 >>> 16; r3 += r2 >>> 16;
      h0 = r0 & 0xffff; h1 = r1 & 0xffff; h2 = r2 & 0xffff; h3 = r3 & 0xffff;
    }
    return h3;
  };

  const byText = (a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
  const spaceColumn = (g, col) => {
    const members = g.nodes.filter((n) => n.col === col).sort(byText);
    const n = members.length;
    members.forEach((node, k) => {
      node.y = n <= g.few ? Math.floor(((2 * k + 1) * g.height) / (2 * n)) : hashY(node.id);
    });
  };

  const labelOf = (id) => {
    const first = id.indexOf(':');
    const second = first < 0 ? -1 : id.indexOf(':', first + 1);
    return second < 0 ? id : id.slice(second + 1);
  };

  const loadGraph = (g, given, now) => {
    const json = given && typeof given === 'object' ? given : {};
    const kinds = list(json.kinds);
    const agents = list(json.agents);
    const first = !g.loaded;
    const before = g.byId;
    const nodes = [], byId = new Map(), fresh = [];
    for (const row of list(json.nodes)) {
      if (!Array.isArray(row) || typeof row[0] !== 'string') continue;
      const [id, k, label, col, y, seq, state, who] = row;
      const kind = typeof k === 'number' ? str(kinds[k]) || 'entry' : str(k) || 'entry';
      const old = before.get(id);
      const node = {
        id, kind, label: typeof label === 'string' ? label : labelOf(id),
        col: typeof col === 'number' ? col : column(kind), y: num(y), seq: num(seq),
        state: typeof state === 'string' ? state : null,
        who: typeof who === 'number' ? (typeof agents[who] === 'string' ? agents[who] : null) : typeof who === 'string' ? who : null,
        born: 0, glow: 0, fresh: false, local: false,
      };
      if (old) { node.born = old.born; node.glow = old.glow; } else if (!first) { node.born = now; node.fresh = true; fresh.push(node); }
      if (byId.has(id)) continue;
      nodes.push(node);
      byId.set(id, node);
    }
    const edges = [];
    for (const row of list(json.edges)) {
      if (!Array.isArray(row)) continue;
      const a = nodes[row[0]], b = nodes[row[1]];
      if (a && b) edges.push({ a: a.id, b: b.id, kind: str(row[2]) });
    }
    g.nodes = nodes; g.byId = byId; g.edges = edges;
    g.few = typeof json.few === 'number' ? json.few : 12;
    g.height = typeof json.height === 'number' ? json.height : 65535;
    g.at = typeof json.at === 'number' ? json.at : null;
    g.counts = json.counts && typeof json.counts === 'object' ? json.counts : {};
    g.seq = num(json.seq);
    g.loaded = true;
    changed(g);
    return fresh;
  };

  const addLocal = (g, id, kind, label, who, seq, now) => {
    const have = g.byId.get(id);
    if (have) return have;
    const node = { id, kind, label, col: column(kind), y: 0, seq, state: null, who: who || null, born: now, glow: 0, fresh: true, local: true };
    g.nodes.push(node);
    g.byId.set(id, node);
    spaceColumn(g, node.col);
    changed(g);
    return node;
  };
  const addEdge = (g, a, b, kind) => {
    if (g.edges.some((e) => e.a === a && e.b === b && e.kind === kind)) return;
    g.edges.push({ a, b, kind });
    changed(g);
  };
  const removeNode = (g, id) => {
    const node = g.byId.get(id);
    if (!node) return;
    g.byId.delete(id);
    g.nodes = g.nodes.filter((n) => n !== node);
    g.edges = g.edges.filter((e) => e.a !== id && e.b !== id);
    changed(g);
  };

  // The ids joined by an edge to a node of `kind`, made once per graph change.
  const linkedTo = (g, kind) => {
    if (!g.links) g.links = {};
    if (!g.links[kind]) {
      const set = new Set();
      for (const e of g.edges) {
        const a = g.byId.get(e.a), b = g.byId.get(e.b);
        if (a && a.kind === kind) set.add(e.b);
        if (b && b.kind === kind) set.add(e.a);
      }
      g.links[kind] = set;
    }
    return g.links[kind];
  };

  const visible = (g, n, lens, scrub) => {
    if (typeof scrub === 'number' && n.seq > scrub) return false;
    const k = n.kind;
    switch (lens) {
      case 'all': return true;
      case 'handoff': return k === 'handoff' || k === 'agent' || k === 'brief' || linkedTo(g, 'handoff').has(n.id);
      case 'plan': return k === 'task' || k === 'agent';
      case 'fact': return k === 'fact' || k === 'file';
      case 'lesson': return k === 'lesson' || k === 'agent' || linkedTo(g, 'lesson').has(n.id);
      case 'brief': return k === 'brief' || k === 'agent' || linkedTo(g, 'brief').has(n.id);
      case 'race': return false;
      default: return true;
    }
  };

  const effects = () => ({ pulses: [], glows: [], refetch: false, panels: false });
  const agentNode = (g, name, now) => addLocal(g, 'agent:' + name, 'agent', name, null, 0, now);

  const applyEvent = (g, ev, ctx, now) => {
    if (!ev || typeof ev !== 'object') return null;
    const fx = effects();
    const client = str(ev.client);
    if (ev.kind === 'hello') {
      for (const c of list(ev.clients)) {
        const name = c && str(c.client);
        if (name) agentNode(g, name, now).state = 'connected';
      }
      return fx;
    }
    if (ev.kind === 'connected' && client) {
      agentNode(g, client, now).state = 'connected';
      fx.glows.push('agent:' + client);
      fx.panels = true;
      return fx;
    }
    if (ev.kind === 'disconnected' && client) {
      const n = g.byId.get('agent:' + client);
      if (n) n.state = 'away';
      fx.panels = true;
      return fx;
    }
    if (ev.kind !== 'operation') return null;
    if ((typeof ev.namespace === 'string' && ev.namespace !== ctx.ns) || (typeof ev.branch === 'string' && ev.branch !== ctx.branch)) return null;
    const agent = client ? agentNode(g, client, now) : null;
    const key = str(ev.key);
    const ok = ev.ok === true;
    const reload = () => { fx.refetch = true; fx.panels = true; };
    const ensure = (kind, label) => addLocal(g, key, kind, label || short(key, ctx.ns), client || null, g.seq + 1, now);
    const pulse = (a, b, color, reverse) => fx.pulses.push({ a, b, color, reverse: !!reverse, delay: 0 });
    const wrote = (node, color) => {
      if (!agent) return;
      addEdge(g, agent.id, node.id, 'wrote');
      pulse(agent.id, node.id, color);
    };
    const dropHolds = (id) => {
      const n = g.edges.length;
      g.edges = g.edges.filter((e) => !(e.b === id && e.kind === 'holds'));
      if (g.edges.length !== n) changed(g);
    };
    switch (ev.operation) {
      case 'put': {
        if (!ok || !key) break;
        const fam = family(key);
        const kind = Object.prototype.hasOwnProperty.call(KIND_COL, fam) ? fam : 'entry';
        const node = ensure(kind);
        wrote(node, KIND_COLOR[node.kind] || GREY);
        fx.glows.push(key); reload();
        break;
      }
      case 'handoff': {
        if (!ok || !key) break;
        const last = key.split(':').pop().replace(/^0+/, '');
        wrote(ensure('handoff', 'handoff ' + last), MINT);
        fx.glows.push(key); reload();
        break;
      }
      case 'lesson':
        if (!key) break;
        wrote(ensure('lesson'), AMBER);
        fx.glows.push(key); reload();
        break;
      case 'add': case 'plan':
        if (key) ensure('task');
        reload();
        break;
      case 'claim': {
        if (!key) break;
        const task = ensure('task');
        if (ok) {
          task.state = 'claimed';
          if (agent) { addEdge(g, agent.id, key, 'holds'); pulse(agent.id, key, BLUE); }
        } else if (agent) pulse(agent.id, key, AMBER, true);
        fx.glows.push(key); fx.panels = true;
        break;
      }
      case 'release':
        if (!key) break;
        ensure('task').state = 'open';
        dropHolds(key);
        if (agent) pulse(agent.id, key, BLUE, true);
        fx.panels = true;
        break;
      case 'done': {
        if (!key) break;
        const task = ensure('task');
        if (ok) { task.state = 'done'; dropHolds(key); } else task.state = 'open';
        fx.glows.push(key); reload();
        break;
      }
      case 'ready':
        if (key) { ensure('task'); fx.glows.push(key); }
        fx.panels = true;
        break;
      case 'fact': {
        if (!key) break;
        const fact = ensure('fact');
        if (ev.detail === 'stale') {
          fact.state = 'stale';
          for (const e of g.edges) {
            if (e.kind === 'source of' && e.b === key) pulse(e.a, key, AMBER);
            if (e.kind === 'cited by' && e.a === key) pulse(key, e.b, AMBER);
          }
          fx.glows.push(key);
        } else if (ev.detail === 'fresh') fact.state = null;
        fx.panels = true;
        break;
      }
      case 'flag': case 'maintain':
        if (key && g.byId.has(key)) fx.glows.push(key);
        fx.panels = true;
        break;
      case 'resume': reload(); break;
      case 'delete':
        if (ok && key) removeNode(g, key);
        reload();
        break;
      case 'fork': case 'merge': case 'discard': case 'checkout': reload(); break;
      default: break;
    }
    return fx;
  };

  const announce = (g, fresh) => {
    const pulses = [];
    for (const n of fresh) {
      if (n.kind !== 'brief') continue;
      for (const e of g.edges) {
        if (e.kind === 'in' && e.b === n.id) {
          const src = g.byId.get(e.a);
          pulses.push({ a: e.a, b: n.id, color: (src && KIND_COLOR[src.kind]) || GREY, reverse: false, delay: 0 });
        }
        if (e.kind === 'served to' && e.a === n.id) pulses.push({ a: n.id, b: e.b, color: VIOLET, reverse: false, delay: 900 });
      }
    }
    return pulses;
  };

  // The reconcile wait after an event: it grows with the graph.
  const reconcileWait = (nodeCount) => Math.min(5000, Math.max(400, nodeCount / 20));

  // Where an arrow key moves the focus: along the direction, scored against
  // the distance across it; the earlier node wins a tie.
  const nearest = (nodes, from, dir, pos) => {
    const p = pos(from);
    let best = null, bestScore = Infinity;
    for (const n of nodes) {
      if (n === from) continue;
      const q = pos(n);
      const dx = q.x - p.x, dy = q.y - p.y;
      const along = dir === 'right' ? dx : dir === 'left' ? -dx : dir === 'down' ? dy : -dy;
      const across = dir === 'left' || dir === 'right' ? Math.abs(dy) : Math.abs(dx);
      if (along <= 0.5) continue;
      const score = along + 2.5 * across;
      if (score < bestScore) { best = n; bestScore = score; }
    }
    return best;
  };

  // ---- panel rows: { icon, tint, key, lines: [{ c, t | parts, cls, mono }], st: { t, cls } } ----
  const autopilotRows = (ap) => {
    const rows = [];
    const a = ap && typeof ap === 'object' ? ap : {};
    for (const f of list(a.open)) {
      if (!f || typeof f !== 'object') continue;
      rows.push({
        icon: 'i-autopilot',
        lines: [{ c: 'v', t: 'fork open: ' + str(f.fork) },
          { c: 's', t: 'from ' + str(f.parent) + ' before “' + str(f.action) + '” (rule: ' + str(f.rule) + ')' + (f.client ? ' · ' + str(f.client) : '') }],
        st: { t: 'open', cls: 'cl' },
      });
    }
    for (const name of list(a.kept_forks)) {
      rows.push({
        icon: 'i-autopilot', tint: 'am',
        lines: [{ c: 'v', t: 'fork kept: ' + str(name) }, { c: 's', t: 'no check judged it · merge it, or discard it with a lesson' }],
        st: { t: 'kept', cls: 'dim' },
      });
    }
    for (const o of list(a.orphans)) {
      if (!o || typeof o !== 'object') continue;
      rows.push({
        icon: 'i-autopilot', tint: 'am',
        lines: [{ c: 'v', t: 'no git branch: ' + str(o.branch) }, { c: 's', t: str(o.why) },
          { c: 's', t: list(o.merge_then_discard).map(str).join(', then '), mono: true },
          { c: 's', t: 'or ' + str(o.discard), mono: true }],
        st: { t: 'orphan', cls: 'am' },
      });
    }
    for (const j of list(a.journal).slice(-8).reverse()) {
      if (!j || typeof j !== 'object') continue;
      rows.push({
        icon: 'i-autopilot', tint: 'vi',
        lines: [{ c: 'v', t: str(j.kind) + (j.branch ? ' · ' + str(j.branch) : '') }, { c: 's', t: str(j.detail) }],
      });
    }
    return rows.length ? rows : 'Nothing yet. Autopilot is off until a repository switches it on.';
  };

  const counted = (obj, withS) => Object.entries(obj && typeof obj === 'object' ? obj : {})
    .map(([k, n]) => n + ' ' + k + (withS && n !== 1 ? 's' : '')).join(', ');

  const handoffRows = (hs) => list(hs).map((h) => {
    const p = h.picked_up && typeof h.picked_up === 'object' ? h.picked_up : null;
    const lines = [{ c: 'v', parts: [{ t: str(h.by) || 'someone' }, { t: ' → ', cls: 'arrow' }, p ? { t: str(p.to) } : { t: 'waiting for pickup', cls: 'am' }] },
      { c: 's', t: str(h.summary) }];
    if (p) {
      const next = list(p.next);
      lines.push({ c: 's', t: 'picked up as a ' + num(p.bytes) + ' B briefing (about ' + tokens(num(p.bytes)) + ' tokens)' + (next.length ? ' · then took “' + str(next[0]) + '”' : '') });
    }
    const blockers = Array.isArray(h.blockers) ? h.blockers.map((b) => (typeof b === 'string' ? b : JSON.stringify(b))) : typeof h.blockers === 'string' && h.blockers ? [h.blockers] : [];
    if (blockers.length) lines.push({ c: 's', t: 'blocked: ' + blockers.join('; '), cls: 'am' });
    return { icon: 'i-handoff', key: str(h.key), rise: true, lines };
  });

  const taskRows = (ts) => list(ts).map((t) => {
    const done = t.status === 'done';
    const blocked = list(t.blocked_by);
    const st = done ? { t: 'done', cls: 'ac' }
      : t.held_by ? { t: 'claimed by ' + str(t.held_by) + ' · lease ' + lease(t.seconds_left), cls: 'cl' }
      : t.ready === false && blocked.length ? { t: 'blocked by ' + blocked.map(str).join(', '), cls: 'dim' }
      : { t: 'ready', cls: 'txt' };
    const lines = [{ c: 'v', t: str(t.title) || str(t.id) }];
    if (t.accept) lines.push({ c: 's', t: str(t.accept), mono: true });
    return { icon: done ? 'i-task-done' : 'i-task', key: str(t.key), lines, st };
  });

  const stateClass = (s) => (s === 'stale' ? 'am' : s === 'fresh' ? 'ac' : 'dim');
  const factRows = (fs) => list(fs).map((f) => ({
    icon: 'i-fact', key: str(f.key),
    lines: [{ c: 'k', t: str(f.key), mono: true }, { c: 'v', t: str(f.value) },
      { c: 's', t: list(f.sources).map(str).join(', ') + (f.state === 'stale' ? ' changed' : '') }],
    st: { t: str(f.state), cls: stateClass(f.state) },
  }));

  const lessonRows = (ls) => list(ls).map((l) => {
    const from = l.branch ? 'from discarded ' + str(l.branch) : l.task ? 'from task ' + str(l.task) : '';
    const served = 'served in ' + plural(num(l.served), 'briefing') + ' since';
    return { icon: 'i-lesson', tint: 'am', key: str(l.key), lines: [{ c: 'v', t: str(l.lesson) }, { c: 's', t: from ? from + ' · ' + served : served }] };
  });

  const briefingText = (b) => {
    let s = counted(b.carried, true) || 'empty project: a hint to start';
    const omitted = counted(b.omitted, false);
    if (omitted) s += ' · cut to fit: ' + omitted;
    if (b.since_commits != null) s += ' · since last look: ' + b.since_commits + ' commits';
    return s;
  };
  const briefingRows = (bs) => list(bs).map((b) => ({
    icon: 'i-brief', tint: 'vi',
    lines: [{ c: 'v', t: 'to ' + str(b.to) + ' · ' + num(b.bytes) + ' B · about ' + tokens(num(b.bytes)) + ' tokens' }, { c: 's', t: briefingText(b) }],
  }));

  const attentionRows = (items) => list(items).map((a) => ({
    icon: 'i-attention', tint: 'am', key: str(list(a && a.keys)[0]),
    lines: [{ c: 'v', t: str(a && a.title) }, { c: 's', t: str(a && a.detail) }],
  }));

  const rowHtml = (r) => {
    const icon = '<svg class="icon' + (r.tint ? ' ' + r.tint : '') + '" aria-hidden="true"><use href="#' + r.icon + '"/></svg>';
    const lines = r.lines.map((l) => {
      const cls = l.c + (l.cls ? ' ' + l.cls : '') + (l.mono ? ' mono' : '');
      const text = l.parts ? l.parts.map((p) => (p.cls ? '<span class="' + p.cls + '">' + esc(p.t) + '</span>' : esc(p.t))).join('') : esc(l.t);
      return '<span class="' + cls + '">' + text + '</span>';
    }).join('');
    const st = r.st ? '<span class="st ' + r.st.cls + '">' + esc(r.st.t) + '</span>' : '';
    const open = r.key ? ' open" data-key="' + esc(r.key) : '';
    return '<div class="row' + (r.rise ? ' rise' : '') + open + '">' + icon + '<span class="body">' + lines + '</span>' + st + '</div>';
  };
  const rowsHtml = (rows, empty) => (typeof rows === 'string' ? '<p class="empty">' + esc(rows) + '</p>'
    : rows.length ? rows.map(rowHtml).join('') : '<p class="empty">' + esc(empty) + '</p>');

  return {
    esc, plural, tokens, headline, storeSize, lease, family, short, cut, readToken, query,
    makeSession, streamEvents, COLX, TITLES, KIND_COL, KIND_COLOR, AMBER, MINT, BLUE, VIOLET, GREY,
    column, makeGraph, hashY, spaceColumn, loadGraph, addLocal, addEdge, removeNode, visible,
    applyEvent, announce, reconcileWait, nearest, autopilotRows, handoffRows, taskRows, factRows,
    lessonRows, briefingRows, attentionRows, rowHtml, rowsHtml,
  };
})();

// An export file answers every request from the data it carries and never
// reaches the network.
function exportIo(data, win) {
  const answer = (status, body) => {
    const text = JSON.stringify(body);
    return Promise.resolve({
      status, ok: status >= 200 && status < 300, body: null,
      text: () => Promise.resolve(text), json: () => Promise.resolve(JSON.parse(text)),
    });
  };
  const entries = data && data.entries && typeof data.entries === 'object' ? data.entries : {};
  const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const fetch = (url) => {
    const u = new URL(String(url), 'http://export.invalid/');
    const name = u.pathname.replace(/^\/brain\//, '');
    const p = u.searchParams;
    if (name === 'summary') return answer(200, data.summary);
    if (name === 'graph') return answer(200, data.graph);
    if (name === 'entry') {
      const key = p.get('key') || '';
      return own(entries, key) ? answer(200, entries[key]) : answer(404, { error: 'not in this export' });
    }
    if (name === 'search') {
      const words = (p.get('q') || '').toLowerCase().split(/\s+/).filter(Boolean);
      const hits = [];
      if (words.length) {
        for (const key of Object.keys(entries)) {
          const e = entries[key];
          const hay = (key + ' ' + (e && typeof e.value === 'string' ? e.value : '')).toLowerCase();
          if (words.every((w) => hay.includes(w))) hits.push({ key, score: 1, snippet: '' });
          if (hits.length === 50) break;
        }
      }
      return answer(200, { hits });
    }
    return answer(404, { error: 'not part of an export' });
  };
  return { fetch, TextDecoder: win.TextDecoder };
}

function boot(document, window) {
  const B = Brain;
  const $ = (id) => document.getElementById(id);
  const el = {};
  for (const id of ['stopped', 'exported', 'notoken', 'q', 'ns', 'branch', 'dot', 'state', 'port', 'head', 'kpi', 'lens',
    'perf', 'stage', 'under', 'over', 'tip', 'narrow', 'scrub', 'past', 'hand', 'coord', 'facts', 'less', 'briefs',
    'auto', 'attn', 'compare', 'export', 'theme', 'foot-store', 'foot-policy', 'foot-build', 'sheet', 'sx', 'sc']) el[id] = $(id);
  const perfNow = () => window.performance.now();
  const data = window.ZELVANE_EXPORT;
  const exporting = data !== undefined && data !== null;
  const io = exporting ? exportIo(data, window) : { fetch: window.fetch.bind(window), TextDecoder: window.TextDecoder };
  const session = B.makeSession(io);
  let graph = B.makeGraph();
  const view = { ns: '', branch: '', lens: 'all', scrub: null, hover: null, focus: null, hits: new Set(), summary: null, firstPaint: 0 };
  const pagePort = String(window.location.port || '');
  const reduced = !!(window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches);

  // ---- state display ----
  const STATES = {
    connecting: ['wait', 'connecting'], connected: ['on', 'connected'], 'no-token': ['off', 'no token'],
    stopped: ['off', 'stopped'], exported: ['off', 'exported'],
  };
  const disable = (ids) => { for (const id of ids) el[id].disabled = true; };
  session.listeners.push((state) => {
    const [dot, word] = STATES[state] || STATES.connecting;
    el.dot.className = 'dot ' + dot;
    el.state.textContent = word;
    if (state === 'no-token') el.notoken.hidden = false;
    if (state === 'stopped') {
      el.stopped.hidden = false;
      document.title = 'Zelvane · The Brain · stopped';
      disable(['q', 'scrub', 'ns', 'branch', 'compare', 'export']);
      pulses.length = 0;
      dirty = true;
    }
    if (state === 'exported') {
      const at = data.at == null ? data.seq : data.at;
      const n = Number(data.withheld) || 0;
      el.exported.textContent = 'An export of project ' + data.namespace + ' on branch ' + data.branch + ' at seq ' + at
        + ', made by Zelvane ' + data.version + '. It carries a copy of the view and nothing moves. Search here is a plain word match, not the engine\u2019s ranking.'
        + (n > 0 ? ' ' + (n === 1 ? '1 value was withheld as a possible credential.' : n + ' values were withheld as a possible credential.') : '');
      el.exported.hidden = false;
      disable(['ns', 'branch']);
      el.compare.hidden = true;
      el.export.hidden = true;
      document.title = 'Zelvane · The Brain · export';
    }
  });

  // ---- canvases ----
  const cu = el.under.getContext('2d'), co = el.over.getContext('2d');
  let W = 1, H = 1, dirty = true, grid = new Map(), lively = [];
  const pulses = [];
  const theme = { dim: '#1c7293', sub: '#9eb3c2', txt: '#e6edf3' };
  const fit = () => {
    W = el.stage.clientWidth || 1; H = el.stage.clientHeight || 1;
    const r = window.devicePixelRatio || 1;
    for (const [c, ctx] of [[el.under, cu], [el.over, co]]) {
      c.width = Math.max(1, Math.round(W * r)); c.height = Math.max(1, Math.round(H * r));
      ctx.setTransform(r, 0, 0, r, 0, 0);
    }
    dirty = true;
  };
  const place = (n) => { n.px = W * B.COLX[n.col] ; n.py = 0.11 * H + 0.78 * H * n.y / graph.height; };
  const pos = (n) => ({ x: n.px, y: n.py });
  const radius = (n) => (n.kind === 'agent' ? 7 : n.kind === 'file' ? 2.5 : 4.5);
  const colour = (n) => (n.state === 'stale' ? '#f2b866' : n.kind === 'task' && n.state === 'done' ? '#3ddc97' : B.KIND_COLOR[n.kind] || '#9eb3c2');
  let stamp = 0;
  const isVisible = (n) => n && n._vis === stamp;
  const cellKey = (cx, cy) => cx * 65536 + cy;

  const drawStatic = () => {
    const css = window.getComputedStyle(document.documentElement);
    theme.dim = css.getPropertyValue('--dim').trim() || '#1c7293';
    theme.sub = css.getPropertyValue('--sub').trim() || '#9eb3c2';
    theme.txt = css.getPropertyValue('--txt').trim() || '#e6edf3';
    stamp++;
    cu.clearRect(0, 0, W, H);
    grid = new Map();
    const vis = [], perCol = [0, 0, 0, 0, 0, 0, 0];
    for (const n of graph.nodes) {
      if (!B.visible(graph, n, view.lens, view.scrub)) continue;
      n._vis = stamp; place(n); vis.push(n); perCol[n.col]++;
    }
    cu.globalAlpha = 1;
    cu.font = '11px system-ui, sans-serif'; cu.textAlign = 'center'; cu.fillStyle = theme.dim;
    B.TITLES.forEach((t, i) => cu.fillText(t, W * B.COLX[i], 0.06 * H));
    cu.lineWidth = 1.1;
    const groups = [[theme.dim, 0.25, []], [theme.dim, 0.55, []], ['#f2b866', 0.85, []]];
    for (const e of graph.edges) {
      const a = graph.byId.get(e.a), b = graph.byId.get(e.b);
      if (!isVisible(a) || !isVisible(b)) continue;
      groups[e.kind === 'source of' && b.state === 'stale' ? 2 : e.kind === 'wrote' ? 0 : 1][2].push([a, b]);
    }
    for (const [stroke, alpha, pairs] of groups) {
      if (!pairs.length) continue;
      cu.strokeStyle = stroke; cu.globalAlpha = alpha; cu.beginPath();
      for (const [a, b] of pairs) {
        const m = (a.px + b.px) / 2;
        cu.moveTo(a.px, a.py); cu.bezierCurveTo(m, a.py, m, b.py, b.px, b.py);
      }
      cu.stroke();
    }
    const squares = vis.length > 3000;
    const fills = new Map();
    for (const n of vis) {
      const k = cellKey(Math.floor(n.px / 24), Math.floor(n.py / 24));
      const cell = grid.get(k);
      if (cell) cell.push(n); else grid.set(k, [n]);
      const alpha = n.kind === 'file' ? 0.6 : n.kind === 'agent' && n.state === 'away' ? 0.5 : 1;
      const fk = colour(n) + '|' + alpha;
      const bucket = fills.get(fk);
      if (bucket) bucket.push(n); else fills.set(fk, [n]);
    }
    for (const [fk, ns] of fills) {
      const [fill, alpha] = fk.split('|');
      cu.fillStyle = fill; cu.globalAlpha = Number(alpha); cu.beginPath();
      for (const n of ns) {
        const r = radius(n);
        if (squares) cu.rect(n.px - r / 2, n.py - r / 2, r, r);
        else { cu.moveTo(n.px + r, n.py); cu.arc(n.px, n.py, r, 0, Math.PI * 2); }
      }
      cu.fill();
    }
    for (const n of vis) {
      const crowded = perCol[n.col] > 40;
      if (crowded && !view.hits.has(n.id) && n !== view.focus && n !== view.hover) continue;
      let label = String(n.label);
      if (perCol[n.col] > 6 && Array.from(label).length > 34) label = Array.from(label).slice(0, 33).join('') + '…';
      if (n.kind === 'agent') {
        cu.fillStyle = theme.txt; cu.globalAlpha = 1; cu.font = '600 13px system-ui, sans-serif';
        if (n.state === 'away') label += ' (away)';
      } else {
        cu.fillStyle = n.state === 'stale' ? '#f2b866' : theme.sub; cu.globalAlpha = 0.85; cu.font = '11.5px system-ui, sans-serif';
      }
      if (n.kind === 'file') { cu.textAlign = 'right'; cu.fillText(label, n.px - 8, n.py + 4); } else { cu.textAlign = 'center'; cu.fillText(label, n.px, n.py - 11); }
    }
    cu.globalAlpha = 1;
    dirty = false;
  };

  const ring = (n, color, width, r, alpha) => {
    co.globalAlpha = alpha; co.strokeStyle = color; co.lineWidth = width;
    co.beginPath(); co.arc(n.px, n.py, r, 0, Math.PI * 2); co.stroke();
  };
  const halo = (x, y, r, from, to) => {
    const g = co.createRadialGradient(x, y, 0, x, y, r);
    g.addColorStop(0, from); g.addColorStop(1, to);
    co.fillStyle = g; co.globalAlpha = 1; co.beginPath(); co.arc(x, y, r, 0, Math.PI * 2); co.fill();
  };
  let frames = 0, countFrom = 0, fps = 60, firstLoadDone = false, measureFirstPaint = false;
  const perfText = () => 'first paint ' + Math.round(view.firstPaint) + ' ms · ' + B.plural(graph.nodes.length, 'node') + ' · ' + fps + ' fps';
  const drawLive = () => {
    const now = perfNow();
    frames++;
    if (now - countFrom > 1000) { fps = frames; frames = 0; countFrom = now; el.perf.textContent = perfText(); }
    if (dirty) drawStatic();
    if (measureFirstPaint) { measureFirstPaint = false; view.firstPaint = now; el.perf.textContent = perfText(); }
    co.clearRect(0, 0, W, H);
    if (!reduced && session.state !== 'stopped') {
      for (let i = pulses.length - 1; i >= 0; i--) if (pulses[i].t >= 1) pulses.splice(i, 1);
      for (const p of pulses) {
        if (p.delay > 0) { p.delay -= 16; continue; }
        const a = graph.byId.get(p.reverse ? p.b : p.a), b = graph.byId.get(p.reverse ? p.a : p.b);
        if (!isVisible(a) || !isVisible(b)) { p.t = 1; continue; }
        p.t += 0.022;
        const t = Math.min(1, p.t), k = t * t * (3 - 2 * t), u = 1 - k, m = (a.px + b.px) / 2;
        const x = u * u * u * a.px + 3 * u * u * k * m + 3 * u * k * k * m + k * k * k * b.px;
        const y = u * u * u * a.py + 3 * u * u * k * a.py + 3 * u * k * k * b.py + k * k * k * b.py;
        halo(x, y, 14, p.color, p.color + '00');
        co.fillStyle = p.color; co.beginPath(); co.arc(x, y, 2.5, 0, Math.PI * 2); co.fill();
      }
    }
    if (!reduced) {
      const wall = Date.now();
      lively = lively.filter((n) => graph.byId.get(n.id) === n && (n.glow > wall || (n.born && wall - n.born < 500)));
      for (const n of lively) {
        if (!isVisible(n)) continue;
        if (n.glow > wall) halo(n.px, n.py, 26, colour(n) + '99', colour(n) + '00');
        const age = (wall - n.born) / 500;
        if (n.born && age >= 0 && age < 1) ring(n, colour(n), 1.5, radius(n) + 14 * age, 1 - age);
      }
    }
    for (const id of view.hits) { const n = graph.byId.get(id); if (isVisible(n)) ring(n, '#3ddc97', 1.5, radius(n) + 5, 1); }
    if (isVisible(view.focus)) ring(view.focus, '#e6edf3', 2, radius(view.focus) + 7, 1);
    if (isVisible(view.hover)) ring(view.hover, '#e6edf3', 1, radius(view.hover) + 4, 1);
    co.globalAlpha = 1;
    window.requestAnimationFrame(drawLive);
  };
  const glow = (id, ms) => {
    const n = graph.byId.get(id);
    if (!n || reduced) return;
    n.glow = Date.now() + (ms || 1500);
    lively.push(n);
  };
  const pulse = (p) => { if (!reduced) pulses.push({ a: p.a, b: p.b, color: p.color, reverse: !!p.reverse, delay: p.delay || 0, t: 0 }); };
  const nodeAt = (x, y) => {
    const cx = Math.floor(x / 24), cy = Math.floor(y / 24);
    let best = null, bestD = 10;
    for (let i = -1; i <= 1; i++) for (let j = -1; j <= 1; j++) {
      for (const n of grid.get(cellKey(cx + i, cy + j)) || []) {
        const d = Math.hypot(n.px - x, n.py - y);
        if (d < bestD) { best = n; bestD = d; }
      }
    }
    return best;
  };
  const showTip = (n, x, y) => {
    if (!n) { el.tip.hidden = true; return; }
    let small = n.kind + (n.who ? ' · by ' + n.who : '');
    if (n.kind === 'agent') small += ' · ' + (n.state || 'away'); else if (n.state) small += ' · ' + n.state;
    el.tip.innerHTML = '<small>' + B.esc(small) + '</small><b>' + B.esc(n.label) + '</b>'
      + (n.kind !== 'agent' && n.kind !== 'file' ? '<small>' + B.esc(n.id) + '</small>' : '');
    el.tip.style.setProperty('left', Math.min(x + 14, W - 330) + 'px');
    el.tip.style.setProperty('top', (y + 14) + 'px');
    el.tip.hidden = false;
  };

  // ---- panels ----
  const fill = (id, rows, empty) => { el[id].innerHTML = B.rowsHtml(rows, empty); };
  const pickerKeys = {};
  const setPicker = (id, items, chosen) => {
    const k = JSON.stringify([items, chosen]);
    if (pickerKeys[id] === k) return;
    pickerKeys[id] = k;
    el[id].innerHTML = items.map((v) => '<option value="' + B.esc(v) + '"' + (v === chosen ? ' selected' : '') + '>' + B.esc(v) + '</option>').join('');
    el[id].value = chosen;
  };
  const renderAttention = (items) => fill('attn', B.attentionRows(items), 'Nothing needs attention.');
  const renderPanels = (s) => {
    view.summary = s;
    el.head.textContent = B.headline(s);
    const c = (s.headline && s.headline.counts) || {};
    el.kpi.innerHTML = [['briefings', 'briefings served'], ['handoffs_picked_up', 'handoffs picked up'],
      ['dead_ends_not_repeated', 'dead ends not repeated'], ['stale_facts_caught', 'stale facts caught'],
      ['claim_conflicts_avoided', 'claim conflicts avoided']]
      .map(([k, words]) => '<span><b>' + B.esc(Number(c[k]) || 0) + '</b> ' + words + '</span>').join('');
    fill('hand', B.handoffRows(s.handoffs), 'No handoff yet.');
    fill('coord', B.taskRows(s.tasks), 'No tasks yet.');
    fill('facts', B.factRows(s.facts), 'No facts yet.');
    fill('less', B.lessonRows(s.lessons), 'No lessons yet. A discarded fork can leave one.');
    fill('briefs', B.briefingRows(s.briefings), 'None yet.');
    fill('auto', B.autopilotRows(s.autopilot), '');
    if (Array.isArray(s.attention)) renderAttention(s.attention);
    const f = s.footer || {};
    el['foot-store'].textContent = 'store ' + B.storeSize(Number(f.store_bytes) || 0) + ' · '
      + (Number(f.commits_retained) || 0).toLocaleString() + ' commits retained · history from seq ' + (Number(f.history_from_seq) || 0);
    el['foot-policy'].textContent = s.policy === 'none' ? 'policy: none in force' : 'policy: ' + String(s.policy == null ? '' : s.policy);
    el['foot-build'].textContent = s.page_build ? 'page build ' + s.page_build : '';
    el.port.textContent = s.port == null ? '' : String(s.port);
    const nss = Array.isArray(s.namespaces) && s.namespaces.length ? s.namespaces.map(String) : [String(s.namespace)];
    setPicker('ns', nss, String(s.namespace));
    setPicker('branch', (Array.isArray(s.branches) ? s.branches : []).map(String), String(s.branch));
  };

  // ---- side sheet ----
  let sheetGen = 0;
  const openSheet = (html) => {
    const gen = ++sheetGen;
    el.sc.innerHTML = html;
    el.sheet.hidden = false;
    window.requestAnimationFrame(() => { if (gen === sheetGen) el.sheet.classList.add('open'); });
    const first = el.sc.querySelector('h3, .link, select');
    if (first) first.focus();
    return gen;
  };
  const closeSheet = () => {
    if (el.sheet.hidden) return;
    const gen = ++sheetGen;
    el.sheet.classList.remove('open');
    if (reduced) { el.sheet.hidden = true; return; }
    window.setTimeout(() => { if (gen === sheetGen) el.sheet.hidden = true; }, 280);
  };
  const sheetHead = (small, title) => '<p class="small">' + B.esc(small) + '</p><h3 id="sheet-title" tabindex="-1">' + B.esc(title) + '</h3>';
  const line = (inner) => '<div class="line">' + inner + '</div>';
  const connections = (n) => {
    const rows = [];
    for (const e of graph.edges) {
      if (e.a !== n.id && e.b !== n.id) continue;
      const other = graph.byId.get(e.a === n.id ? e.b : e.a);
      if (!other) continue;
      rows.push(line('<span class="small">' + B.esc(other.kind) + '</span><button type="button" class="link" data-key="' + B.esc(other.id) + '">'
        + B.esc(other.label) + '</button><span class="dim">' + B.esc(e.kind) + '</span>'));
    }
    return '<h4>Connected to</h4>' + (rows.length ? rows.join('') : line('nothing yet'));
  };
  const briefingOf = (n) => {
    for (const b of (view.summary && Array.isArray(view.summary.briefings) ? view.summary.briefings : [])) {
      if ('brief:' + String(b.order).padStart(12, '0') === n.id) return b;
    }
    return null;
  };
  const openNode = (n) => {
    let small = n.kind + (n.who ? ' · written by ' + n.who : '');
    if (n.kind === 'agent' || n.kind === 'file') {
      if (n.kind === 'agent') small += ' · ' + (n.state || 'away');
      openSheet(sheetHead(small, n.label) + connections(n));
      return;
    }
    if (n.kind === 'brief') {
      const b = briefingOf(n);
      let html = sheetHead(small, n.label);
      if (b) {
        const bytes = Number(b.bytes) || 0;
        html += '<p class="val">' + B.esc(bytes + ' B, about ' + B.tokens(bytes) + ' tokens, to ' + b.to
          + (b.since_commits != null ? ' · since last look: ' + b.since_commits + ' commits' : '')
          + (b.task ? ' · ranked for “' + b.task + '”' : '')) + '</p>';
        const carried = Object.entries(b.carried || {}).map(([k, c]) => c + ' ' + k + (c !== 1 ? 's' : '')).join(', ');
        if (carried) html += '<h4>Carried</h4>' + line(B.esc(carried));
        const omitted = Object.entries(b.omitted || {}).map(([k, c]) => c + ' ' + k).join(', ');
        if (omitted) html += '<h4>Cut to fit</h4>' + line(B.esc(omitted));
      }
      openSheet(html + connections(n));
      return;
    }
    const gen = openSheet(sheetHead(small, n.label) + '<p class="val">loading…</p>');
    session.get('entry', { branch: view.branch, key: n.id, at: view.scrub }).then((e) => {
      if (gen !== sheetGen) return;
      const by = !n.who && e.by ? ' · written by ' + e.by : '';
      let html = sheetHead(small + by, n.label)
        + '<p class="mono small">' + B.esc(e.key + ' · ' + e.bytes + ' B · since seq ' + e.created_seq) + '</p>'
        + '<p class="val">' + B.esc(e.value) + '</p>';
      if (Array.isArray(e.sources) && e.sources.length) {
        html += '<h4>Sources</h4>' + e.sources.map((s) => line('<b class="mono">' + B.esc(s.path) + '</b><span class="'
          + (s.state === 'stale' ? 'am' : s.state === 'fresh' ? 'ac' : 'dim') + '">' + B.esc(s.state) + '</span>')).join('');
      }
      const meta = Object.entries(e.meta && typeof e.meta === 'object' ? e.meta : {}).filter(([k]) => k !== 'written_by');
      if (meta.length) html += '<h4>Metadata</h4>' + meta.map(([k, v]) => line('<span class="mono">' + B.esc(k) + '</span><b>' + B.esc(typeof v === 'string' ? v : JSON.stringify(v)) + '</b>')).join('');
      const hist = Array.isArray(e.history) ? e.history : [];
      html += '<h4>History</h4>' + (hist.length ? hist.map((h) => line('<span class="mono">seq ' + B.esc(h.seq) + '</span><b>' + B.esc(h.what)
        + '</b><span>' + B.esc(h.by) + '</span><span class="dim">' + B.esc(h.message) + '</span>')).join('') : line('no history in the retained commits'));
      if (e.history_truncated) html += line('older history not shown');
      el.sc.innerHTML = html + connections(n);
    }, (err) => {
      if (gen !== sheetGen) return;
      el.sc.innerHTML = sheetHead(small, n.label) + '<p class="val">' + B.esc(err.message) + '</p>' + connections(n);
    });
  };
  const focusKey = (key) => {
    const n = graph.byId.get(key);
    if (!n) return;
    view.focus = n; dirty = true;
    openNode(n);
  };

  const compareSheet = () => {
    const branches = view.summary && Array.isArray(view.summary.branches) ? view.summary.branches.map(String) : [view.branch];
    const other = branches.find((b) => b !== view.branch) || view.branch;
    const opts = (chosen) => branches.map((b) => '<option value="' + B.esc(b) + '"' + (b === chosen ? ' selected' : '') + '>' + B.esc(b) + '</option>').join('');
    openSheet(sheetHead('compare', 'Two branches, side by side')
      + '<p class="val">The keys that differ: what a merge would face. Nothing here merges anything.</p>'
      + '<div class="pick"><label>a <select id="cmp-a">' + opts(view.branch) + '</select></label><label>b <select id="cmp-b">' + opts(other) + '</select></label>'
      + '<button type="button" class="primary" id="cmp-go">Compare</button></div><div id="cmp-out"></div>');
  };
  const runCompare = () => {
    const out = $('cmp-out');
    const a = $('cmp-a').value, b = $('cmp-b').value;
    out.innerHTML = line('comparing…');
    session.get('diff', { a, b, ns: view.ns }).then((d) => {
      const count = Number(d.count) || 0, omitted = Number(d.omitted) || 0;
      let html = '<h4>' + (count === 0 ? 'No key differs' : B.esc(B.plural(count, 'key differs', 'keys differ') + (omitted ? ' · ' + omitted + ' not shown' : ''))) + '</h4>';
      for (const c of Array.isArray(d.changes) ? d.changes : []) {
        const cls = c.kind === 'added' ? 'ac' : c.kind === 'removed' ? 'am' : 'cl';
        html += line('<span class="mono ' + cls + '">' + B.esc(c.kind) + '</span><b class="mono">' + B.esc(c.key) + '</b>'
          + (c.a != null ? '<span><span class="dim">' + B.esc(a) + ': </span>' + B.esc(c.a) + '</span>' : '')
          + (c.b != null ? '<span><span class="dim">' + B.esc(b) + ': </span>' + B.esc(c.b) + '</span>' : ''));
      }
      out.innerHTML = html;
    }, (err) => { out.innerHTML = line(B.esc(err.message)); });
  };

  const exportParams = () => ({ ns: view.ns, branch: view.branch, at: view.scrub });
  const exportSheet = () => {
    const gen = openSheet(sheetHead('export', 'Export this view') + '<p class="val">checking…</p>');
    session.get('export', Object.assign(exportParams(), { preview: 1 })).then((p) => {
      if (gen !== sheetGen) return;
      const withheld = Array.isArray(p.withheld) ? p.withheld : [];
      let html = sheetHead('export', 'Export this view') + '<p class="val">' + B.esc('One self-contained file: this page, with '
        + B.plural(Number(p.entries) || 0, 'entry', 'entries') + ' and ' + B.plural(Number(p.nodes) || 0, 'node') + ' of ' + p.namespace + ' on ' + p.branch
        + (p.at != null ? ' as it was at seq ' + p.at : '') + ', about ' + Math.round((Number(p.bytes) || 0) / 1024)
        + ' kB. It opens from disk, needs no daemon, and reaches out to nothing. It is read only, like this page. Your browser saves it where downloads go; nothing is uploaded.') + '</p>';
      html += withheld.length ? '<h4>Withheld as possible credentials</h4>' + withheld.map((w) => line('<b class="mono">' + B.esc(w.where) + '</b><span class="am">' + B.esc(w.rule) + '</span>')).join('')
        : '<h4>Withheld</h4>' + line('nothing looked like a credential');
      html += '<p class="val"><button type="button" class="primary" id="exp-go" data-file="' + B.esc(p.file) + '">' + B.esc('Download ' + p.file) + '</button></p><div id="exp-out"></div>';
      el.sc.innerHTML = html;
    }, (err) => { if (gen === sheetGen) el.sc.innerHTML = sheetHead('export', 'Export this view') + '<p class="val">' + B.esc(err.message) + '</p>'; });
  };
  const download = (file) => {
    const out = $('exp-out');
    out.innerHTML = line('making the file…');
    session.fetch('export', exportParams()).then(async (res) => {
      if (!res.ok) { out.innerHTML = line(B.esc('HTTP ' + res.status)); return; }
      const blob = await res.blob();
      const url = window.URL.createObjectURL(blob);
      const a = document.createElement('a');
      a.href = url; a.download = file; a.hidden = true;
      document.body.appendChild(a); a.click(); a.remove();
      window.setTimeout(() => window.URL.revokeObjectURL(url), 60000);
      out.innerHTML = line('saved by your browser');
    }).catch((err) => { out.innerHTML = line(B.esc(err.message)); });
  };

  // ---- loads ----
  let loading = false, again = false, lastLoad = 0, reconcileTimer = null, scrubTimer = null, searchTimer = null, searchSeq = 0;
  const stopIfForeign = (s) => {
    if (exporting || String(s.port) === pagePort) return false;
    session.set('stopped', 'this page belongs to another daemon');
    return true;
  };
  const setShare = (v, m) => el.scrub.style.setProperty('--p', (m ? (v / m) * 100 : 100) + '%');
  const load = async () => {
    if (session.state === 'stopped') return;
    if (loading) { again = true; return; }
    loading = true;
    try {
      const [s, gj] = await Promise.all([
        session.get('summary', { ns: view.ns, branch: view.branch }),
        session.get('graph', { ns: view.ns, branch: view.branch, at: view.scrub }),
      ]);
      if (!stopIfForeign(s)) {
        view.ns = String(s.namespace); view.branch = String(s.branch);
        renderPanels(s);
        if (!Array.isArray(s.attention)) session.get('attention', { ns: view.ns, branch: view.branch }).then((a) => renderAttention(a.attention), () => {});
        const now = Date.now();
        const fresh = B.loadGraph(graph, gj, now);
        for (const n of fresh) glow(n.id, 1200);
        if (!reduced) for (const p of B.announce(graph, fresh)) pulse(p);
        if (view.scrub === null) {
          el.scrub.max = String(graph.seq); el.scrub.value = String(graph.seq); setShare(1, 1);
        } else el.scrub.max = String(Math.max(Number(el.scrub.max) || 0, Number(s.seq) || 0));
        dirty = true;
        lastLoad = perfNow();
        if (!firstLoadDone) { firstLoadDone = true; measureFirstPaint = true; }
      }
    } catch (err) {
      if (session.state !== 'stopped') el['foot-store'].textContent = err.message;
    } finally {
      loading = false;
    }
    if (again) { again = false; load(); }
  };
  const reconcile = () => {
    if (reconcileTimer !== null) window.clearTimeout(reconcileTimer);
    const wait = B.reconcileWait(graph.nodes.length);
    reconcileTimer = window.setTimeout(() => { reconcileTimer = null; load(); }, Math.max(0, lastLoad + wait - perfNow()));
  };
  const onEvent = (line) => {
    if (line && line.kind === 'hello' && String(line.port) !== pagePort) {
      session.set('stopped', 'another daemon answers here');
      return;
    }
    const now = Date.now();
    const fx = B.applyEvent(graph, line, view, now);
    if (!fx) return;
    for (const id of fx.glows) glow(id);
    for (const p of fx.pulses) pulse(p);
    for (const n of graph.nodes) if (n.local && n.born === now) lively.push(n);
    dirty = true;
    if (fx.refetch || fx.panels) reconcile();
  };

  // ---- controls ----
  const narrowQuery = window.matchMedia ? window.matchMedia('(max-width: 720px)') : null;
  const updateNarrow = () => { el.narrow.hidden = !(narrowQuery && narrowQuery.matches && view.lens !== 'all'); };
  if (narrowQuery) narrowQuery.addEventListener('change', updateNarrow);
  el.lens.addEventListener('click', (ev) => {
    const button = ev.target.closest('button[data-l]');
    if (!button) return;
    view.lens = button.dataset.l;
    for (const b of el.lens.querySelectorAll('button[data-l]')) b.setAttribute('aria-selected', String(b === button));
    dirty = true;
    updateNarrow();
  });
  el.scrub.addEventListener('input', () => {
    const v = Number(el.scrub.value), m = Number(el.scrub.max);
    view.scrub = v < m ? v : null;
    setShare(v, m);
    el.past.textContent = view.scrub === null ? 'now · drag to see the past, read only' : 'viewing seq ' + v + ' of ' + m + ' · the past, read only';
    dirty = true;
    if (scrubTimer !== null) window.clearTimeout(scrubTimer);
    scrubTimer = window.setTimeout(() => { scrubTimer = null; load(); }, 200);
  });
  el.q.addEventListener('input', () => {
    if (searchTimer !== null) window.clearTimeout(searchTimer);
    const text = el.q.value.trim();
    const mine = ++searchSeq;
    if (!text) { view.hits = new Set(); dirty = true; return; }
    searchTimer = window.setTimeout(() => {
      searchTimer = null;
      session.get('search', { ns: view.ns, branch: view.branch, q: text }).then((r) => {
        if (mine !== searchSeq) return;
        view.hits = new Set((Array.isArray(r.hits) ? r.hits : []).map((h) => h && h.key));
        dirty = true;
      }, () => {});
    }, 120);
  });
  const choose = (field) => () => {
    view[field] = el[field].value;
    view.focus = null;
    closeSheet();
    load();
  };
  el.ns.addEventListener('change', choose('ns'));
  el.branch.addEventListener('change', choose('branch'));
  const params = new URLSearchParams(window.location.search);
  const light = params.has('light');
  if (light) document.documentElement.dataset.theme = 'light';
  el.theme.setAttribute('aria-pressed', String(light));
  el.theme.addEventListener('click', () => {
    const url = new URL(window.location.href);
    if (light) url.searchParams.delete('light'); else url.searchParams.set('light', '');
    window.location.assign(url.toString());
  });
  el.compare.addEventListener('click', compareSheet);
  el.export.addEventListener('click', exportSheet);
  el.sx.addEventListener('click', closeSheet);
  el.sc.addEventListener('click', (ev) => {
    const t = ev.target;
    if (t.closest('#cmp-go')) return runCompare();
    const go = t.closest('#exp-go');
    if (go) return download(go.dataset.file);
    const keyed = t.closest('[data-key]');
    if (keyed) focusKey(keyed.dataset.key);
  });
  document.querySelector('.panels').addEventListener('click', (ev) => {
    const row = ev.target.closest('.row.open[data-key]');
    if (row) focusKey(row.dataset.key);
  });
  document.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') { closeSheet(); return; }
    if (ev.key !== '/' || ev.ctrlKey || ev.metaKey || ev.altKey) return;
    const t = ev.target;
    if (t && (t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
    ev.preventDefault();
    el.q.focus();
  });
  const ARROWS = { ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'up', ArrowDown: 'down' };
  el.stage.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') { view.focus = null; showTip(null); dirty = true; return; }
    const vis = graph.nodes.filter(isVisible);
    if (!vis.length) return;
    const dir = ARROWS[ev.key];
    if (dir) {
      ev.preventDefault();
      view.focus = isVisible(view.focus) ? B.nearest(vis, view.focus, dir, pos) || view.focus : vis[0];
      showTip(view.focus, view.focus.px, view.focus.py);
      dirty = true;
    } else if (ev.key === 'Enter' && view.focus) openNode(view.focus);
  });
  el.over.addEventListener('pointermove', (ev) => {
    const n = nodeAt(ev.offsetX, ev.offsetY);
    if (n !== view.hover) { view.hover = n; dirty = true; }
    showTip(n, ev.offsetX, ev.offsetY);
    el.over.style.setProperty('cursor', n ? 'pointer' : 'default');
  });
  el.over.addEventListener('pointerleave', () => { if (view.hover) { view.hover = null; dirty = true; } showTip(null); });
  el.over.addEventListener('click', () => { if (view.hover) { view.focus = view.hover; dirty = true; openNode(view.hover); } });
  window.addEventListener('resize', fit);

  // ---- start ----
  fit();
  updateNarrow();
  session.token = exporting ? 'export' : B.readToken(window.location.hash);
  if (!session.token) { session.set('no-token'); return; }
  countFrom = perfNow();
  window.requestAnimationFrame(drawLive);
  if (exporting) {
    view.ns = String(data.namespace); view.branch = String(data.branch);
    load().then(() => session.set('exported'));
    return;
  }
  session.get('summary').then((s) => {
    if (stopIfForeign(s)) return;
    view.ns = String(s.namespace); view.branch = String(s.branch);
    session.version = s.version; session.port = s.port;
    session.set('connected');
    load().then(() => {
      B.streamEvents(io, session.token, onEvent, () => { session.probe().then((alive) => { if (alive) session.set('stopped', 'the event stream ended'); }); });
    });
  }, () => { session.set('stopped', 'the daemon did not answer'); });
}

if (typeof document !== 'undefined' && document.getElementById('stage')) boot(document, window);
if (typeof module !== 'undefined' && module.exports) module.exports = Object.assign({}, Brain, { boot, exportIo });
