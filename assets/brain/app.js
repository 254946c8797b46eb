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

  // Reads JSON as it arrives. The arrays that are members of the top-level
  // object (a graph's nodes and edges) are cut into their elements, which are
  // parsed a batch at a time as each chunk comes in; the rest of the object
  // is parsed once at the end. So no step of reading a large answer holds the
  // page for longer than one chunk takes. `push(text)` takes the next piece;
  // `end()` gives the value and throws when the text is not JSON.
  const jsonReader = () => {
    const arrays = new Map();
    let rest = '', buf = '', at = 0, from = 0, cut = -1;
    let depth = 0, inStr = false, escaped = false, object = null, keyFrom = -1, key = '', into = null;
    const take = (upto) => {
      const piece = buf.slice(from, upto);
      if (piece.trim()) for (const v of JSON.parse('[' + piece + ']')) into.push(v);
    };
    const push = (text) => {
      buf += text;
      for (; at < buf.length; at++) {
        const c = buf.charCodeAt(at);
        if (inStr) {
          if (escaped) escaped = false;
          else if (c === 92) escaped = true;
          else if (c === 34) { inStr = false; if (!into && depth === 1) key = buf.slice(keyFrom, at + 1); }
        } else if (c === 34) { inStr = true; keyFrom = at; }
        else if (c === 91 || c === 123) {
          if (object === null) object = c === 123;
          if (++depth === 2 && c === 91 && object && !into) {
            rest += buf.slice(from, at) + '[]';
            into = [];
            arrays.set(JSON.parse(key), into);
            from = at + 1; cut = -1;
          }
        } else if (c === 93 || c === 125) {
          if (--depth === 1 && into) { take(at); into = null; from = at + 1; }
        } else if (c === 44 && depth === 2 && into) cut = at;
      }
      let keep;
      if (into) { if (cut >= from) { take(cut); from = cut + 1; } keep = from; }
      else { keep = inStr && depth === 1 ? keyFrom : at; rest += buf.slice(from, keep); }
      buf = buf.slice(keep); at -= keep; keyFrom -= keep; cut = cut >= keep ? cut - keep : -1; from = 0;
    };
    const end = () => {
      const value = JSON.parse(rest + buf.slice(from));
      if (value && typeof value === 'object' && !Array.isArray(value)) for (const [k, v] of arrays) value[k] = v;
      return value;
    };
    return { push, end };
  };
  // A large chunk is fed in pieces, with a pause for the page's other work
  // whenever feeding has taken more than a few milliseconds.
  const PIECE = 1 << 16;
  const readStreamed = async (body, decoder, reader) => {
    const r = body.getReader();
    try {
      let since = Date.now();
      for (;;) {
        const { done, value } = await r.read();
        if (done) break;
        const text = decoder.decode(value, { stream: true });
        for (let i = 0; i < text.length; i += PIECE) {
          reader.push(text.slice(i, i + PIECE));
          if (Date.now() - since > 8) { await new Promise((ok) => setTimeout(ok, 0)); since = Date.now(); }
        }
      }
      reader.push(decoder.decode());
      return reader.end();
    } catch (e) { return undefined; }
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
    // `reader`, when given, reads a large answer as it arrives (`jsonReader`).
    s.get = async (name, params, reader) => {
      if (s.state === 'stopped') throw new Error('stopped');
      const res = await s.fetch(name, params);
      if (res.status === 401) {
        s.set('stopped', 'the token was refused: a different daemon answers here now');
        throw new Error('stopped');
      }
      let body;
      if (res.ok && reader && res.body && io.TextDecoder) {
        body = await readStreamed(res.body, new io.TextDecoder('utf-8'), reader);
      } else {
        const text = await res.text();
        try { body = JSON.parse(text); } catch (e) { body = undefined; }
      }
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
  const DIM = '#1c7293', TXT = '#e6edf3';
  const KIND_COLOR = {
    decision: MINT, handoff: MINT, fact: GREY, entry: GREY, note: GREY,
    task: BLUE, lesson: AMBER, file: DIM, agent: TXT, brief: VIOLET,
  };
  // The style's variable behind each colour the graph draws with; the value
  // above is the dark theme's, and the fallback when the style has none.
  const PAINT = new Map([[MINT, '--ac'], [AMBER, '--am'], [BLUE, '--bl'], [VIOLET, '--vi'], [GREY, '--sub'], [DIM, '--dim'], [TXT, '--txt']]);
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
    const members = g.nodes.filter((n) => n.col === col);
    const n = members.length;
    if (n > g.few) { for (const node of members) node.y = hashY(node.id); return; }
    members.sort(byText).forEach((node, k) => { node.y = Math.floor(((2 * k + 1) * g.height) / (2 * n)); });
  };

  const labelOf = (id) => {
    const first = id.indexOf(':');
    const second = first < 0 ? -1 : id.indexOf(':', first + 1);
    return second < 0 ? id : id.slice(second + 1);
  };

  // Decodes the daemon's graph in steps: it yields after every `STEP` rows,
  // and the graph changes only at the end, whole. `loadGraph` runs it at once;
  // the page runs it in slices between which it answers the person.
  const STEP = 4000;
  function* loadGraphSteps(g, given, now) {
    const json = given && typeof given === 'object' ? given : {};
    const kinds = list(json.kinds);
    const agents = list(json.agents);
    const first = !g.loaded;
    const before = g.byId;
    const nodes = [], byId = new Map(), fresh = [];
    let i = 0;
    for (const row of list(json.nodes)) {
      if (++i % STEP === 0) yield;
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
      if (++i % STEP === 0) yield;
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
  }
  const loadGraph = (g, given, now) => {
    const steps = loadGraphSteps(g, given, now);
    for (;;) { const r = steps.next(); if (r.done) return r.value; }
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

  // Label layout. Each wanted label is { text, x, y (its baseline), align
  // ("center" or "right"), size (font pixels), font, max (widest it may be) }.
  // In the order given, a label is shifted to lie inside the W by H drawing,
  // cut with an ellipsis to the room it has, and left out when what is left
  // would cover a label already placed (the tooltip still names the node).
  // Gives the placed boxes: { text, x, y (top), w, h, base, item }.
  const LABEL_GAP = 3;
  const placeLabels = (items, W, H, measure) => {
    const placed = [];
    const clear = (b) => placed.every((p) => b.x + b.w + LABEL_GAP <= p.x || p.x + p.w + LABEL_GAP <= b.x
      || b.y + b.h <= p.y || p.y + p.h <= b.y);
    for (const it of items) {
      const room = Math.min(it.max || Infinity, W - 2 * LABEL_GAP);
      let text = String(it.text), w = measure(text, it.font);
      if (w > room) {
        const chars = Array.from(text);
        let lo = 0, hi = chars.length - 1;
        while (lo < hi) {
          const mid = (lo + hi + 1) >> 1;
          if (measure(chars.slice(0, mid).join('') + '…', it.font) <= room) lo = mid; else hi = mid - 1;
        }
        if (lo < 1) continue;
        text = chars.slice(0, lo).join('') + '…';
        w = measure(text, it.font);
      }
      const wanted = it.align === 'right' ? it.x - w : it.x - w / 2;
      const h = Math.ceil(it.size * 1.25);
      const box = { text, x: Math.max(LABEL_GAP, Math.min(wanted, W - LABEL_GAP - w)), y: it.y - Math.ceil(it.size * 0.95), w, h, base: it.y, item: it };
      if (box.y < 0 || box.y + box.h > H || !clear(box)) continue;
      placed.push(box);
    }
    return placed;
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
    jsonReader, makeSession, streamEvents, COLX, TITLES, KIND_COL, KIND_COLOR, AMBER, MINT, BLUE, VIOLET, GREY,
    DIM, TXT, PAINT, column, makeGraph, hashY, spaceColumn, loadGraphSteps, loadGraph, addLocal, addEdge, removeNode, visible,
    applyEvent, announce, reconcileWait, nearest, placeLabels, autopilotRows, handoffRows, taskRows, factRows,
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

// `boot` wires `Brain` to the page. Its sections share one object, `app`:
// the elements, the session, the graph, the view, and the functions each
// section offers the others (a section adds its own when it is set up).
function boot(document, window) {
  const B = Brain;
  const el = {};
  for (const id of ['stopped', 'exported', 'notoken', 'q', 'ns', 'branch', 'dot', 'state', 'port', 'head', 'kpi', 'lens',
    'perf', 'stage', 'under', 'over', 'tip', 'narrow', 'scrub', 'past', 'hand', 'coord', 'facts', 'less', 'briefs',
    'auto', 'attn', 'compare', 'export', 'theme', 'foot-store', 'foot-policy', 'foot-build', 'sheet', 'sx', 'sc']) el[id] = document.getElementById(id);
  const data = window.ZELVANE_EXPORT;
  const exporting = data !== undefined && data !== null;
  const io = exporting ? exportIo(data, window) : { fetch: window.fetch.bind(window), TextDecoder: window.TextDecoder };
  const app = {
    B, document, window, el, data, exporting, io,
    session: B.makeSession(io),
    graph: B.makeGraph(),
    view: { ns: '', branch: '', lens: 'all', scrub: null, hover: null, focus: null, hits: new Set(), summary: null, firstPaint: 0 },
    pagePort: String(window.location.port || ''),
    reduced: !!(window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches),
    perfNow: () => window.performance.now(),
  };
  bootStateDisplay(app);
  bootCanvases(app);
  bootPanels(app);
  bootSheet(app);
  bootLoads(app);
  bootControls(app);
  bootStart(app);
}

// ---- state display ----
function bootStateDisplay(app) {
  const { el, session, data, document } = app;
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
      app.pulses.length = 0;
      app.dirty = true;
      app.endLoading();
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
}

// ---- canvases ----
// The static layer is two steps: the base (edges and nodes, and the hit-test
// grid), drawn into a canvas of its own only when the graph, the lens, the
// time, the size or the theme changed; and the labels, drawn over a copy of
// the base whenever anything changed, hover and focus included. Nodes and
// edges that would land on the same pixels are drawn once, so a dense store
// costs what the canvas can show rather than what it holds.
function bootCanvases(app) {
  const { B, el, view, window, document } = app;
  const cu = el.under.getContext('2d'), co = el.over.getContext('2d');
  const base = document.createElement('canvas'), cb = base.getContext('2d');
  let W = 1, H = 1, stale = true, grid = new Map(), lively = [], stamp = 0, labelled = [], perCol = [];
  app.dirty = true;
  app.pulses = [];
  app.changed = () => { stale = true; app.dirty = true; };

  // Every colour is read from the style at each static drawing, so the
  // light theme reaches the graph.
  const colours = new Map();
  const paint = (c) => colours.get(c) || c;
  const readTheme = () => {
    const css = window.getComputedStyle(document.documentElement);
    for (const [c, name] of B.PAINT) {
      const v = css.getPropertyValue(name).trim();
      const now = /^#[0-9a-fA-F]{6}$/.test(v) ? v : c;
      if (colours.get(c) !== now) { colours.set(c, now); stale = true; }
    }
  };

  app.fit = () => {
    W = el.stage.clientWidth || 1; H = el.stage.clientHeight || 1;
    const r = window.devicePixelRatio || 1;
    for (const [c, ctx] of [[el.under, cu], [el.over, co], [base, cb]]) {
      c.width = Math.max(1, Math.round(W * r)); c.height = Math.max(1, Math.round(H * r));
      ctx.setTransform(r, 0, 0, r, 0, 0);
    }
    app.changed();
  };
  const place = (n) => { n.px = W * B.COLX[n.col]; n.py = 0.11 * H + 0.78 * H * n.y / app.graph.height; };
  app.pos = (n) => ({ x: n.px, y: n.py });
  const radius = (n) => (n.kind === 'agent' ? 7 : n.kind === 'file' ? 2.5 : 4.5);
  const colour = (n) => paint(n.state === 'stale' ? B.AMBER : n.kind === 'task' && n.state === 'done' ? B.MINT : B.KIND_COLOR[n.kind] || B.GREY);
  const cellKey = (cx, cy) => cx * 65536 + cy;
  // Two drawings whose ends round to the same half pixel look the same.
  const half = (v) => Math.round(v * 2);

  // The base is built in steps of a few thousand nodes or edges, a few
  // milliseconds of them a frame, into fresh tables; the drawing and the tables change over
  // at the last step, so until then the previous base stays on show. Nodes
  // the build has reached already count as visible.
  let building = -1;
  app.isVisible = (n) => !!n && (n._vis === stamp || n._vis === building);
  function* baseSteps() {
    const graph = app.graph, mark = stamp + 1, STEP = 4000;
    building = mark;
    const cells = new Map(), cols = [0, 0, 0, 0, 0, 0, 0], vis = [];
    let i = 0;
    for (const n of graph.nodes) {
      if (++i % STEP === 0) yield;
      if (!B.visible(graph, n, view.lens, view.scrub)) { n._vis = -1; continue; }
      n._vis = mark; place(n); vis.push(n); cols[n.col]++;
    }
    // Edges of a dense graph are joined in coarser steps: a fan of curves
    // a pixel or two apart looks the same and costs far less to paint.
    const q = graph.edges.length > 4000 ? 2 : 0.5;
    const groups = [[paint(B.DIM), 0.25, [], new Set()], [paint(B.DIM), 0.55, [], new Set()], [paint(B.AMBER), 0.85, [], new Set()]];
    for (const e of graph.edges) {
      if (++i % STEP === 0) yield;
      const a = graph.byId.get(e.a), b = graph.byId.get(e.b);
      if (!a || !b || a._vis !== mark || b._vis !== mark) continue;
      const group = groups[e.kind === 'source of' && b.state === 'stale' ? 2 : e.kind === 'wrote' ? 0 : 1];
      const k = ((a.col * 8 + b.col) * 16384 + Math.round(a.py / q)) * 16384 + Math.round(b.py / q);
      if (group[3].has(k)) continue;
      group[3].add(k); group[2].push([a, b]);
    }
    const fills = new Map();
    for (const n of vis) {
      if (++i % STEP === 0) yield;
      const ck = cellKey(Math.floor(n.px / 24), Math.floor(n.py / 24));
      const cell = cells.get(ck);
      if (cell) cell.push(n); else cells.set(ck, [n]);
      const alpha = n.kind === 'file' ? 0.6 : n.kind === 'agent' && n.state === 'away' ? 0.5 : 1;
      const fk = colour(n) + '|' + alpha;
      let bucket = fills.get(fk);
      if (!bucket) fills.set(fk, bucket = [[], new Set()]);
      const k = (half(radius(n)) * 8 + n.col) * 16384 + half(n.py);
      if (bucket[1].has(k)) continue;
      bucket[1].add(k); bucket[0].push(n);
    }
    cb.clearRect(0, 0, W, H);
    cb.lineWidth = 1.1;
    for (const [stroke, alpha, pairs] of groups) {
      if (!pairs.length) continue;
      cb.strokeStyle = stroke; cb.globalAlpha = alpha; cb.beginPath();
      for (const [a, b] of pairs) {
        const m = (a.px + b.px) / 2;
        cb.moveTo(a.px, a.py); cb.bezierCurveTo(m, a.py, m, b.py, b.px, b.py);
      }
      cb.stroke();
    }
    const squares = vis.length > 3000;
    for (const [fk, [ns]] of fills) {
      const [fill, alpha] = fk.split('|');
      cb.fillStyle = fill; cb.globalAlpha = Number(alpha); cb.beginPath();
      for (const n of ns) {
        const r = radius(n);
        if (squares) cb.rect(n.px - r / 2, n.py - r / 2, r, r);
        else { cb.moveTo(n.px + r, n.py); cb.arc(n.px, n.py, r, 0, Math.PI * 2); }
      }
      cb.fill();
    }
    cb.globalAlpha = 1;
    stamp = mark; building = -1;
    grid = cells; perCol = cols;
    labelled = vis.filter((n) => perCol[n.col] <= 40);
  }
  let job = null;
  const buildBase = () => {
    if (stale) { job = baseSteps(); stale = false; }
    const until = app.perfNow() + 8;
    while (job) {
      if (job.next().done) job = null;
      else if (app.perfNow() > until) return false;
    }
    return true;
  };

  // The labels wanted, most important first: the column titles, the focused
  // and the hovered node, agents, search hits, then the nodes of columns
  // with room for labels.
  let font = '';
  const measure = (text, f) => { if (f !== font) { cu.font = f; font = f; } return cu.measureText(text).width; };
  const TITLE = '11px system-ui, sans-serif', AGENT = '600 13px system-ui, sans-serif', NODE = '11.5px system-ui, sans-serif';
  const labelItems = () => {
    const items = [];
    B.TITLES.forEach((t, i) => {
      const x = W * B.COLX[i];
      const gap = Math.min(i > 0 ? x - W * B.COLX[i - 1] : Infinity, i < 6 ? W * B.COLX[i + 1] - x : Infinity);
      items.push({ text: t, x, y: 0.06 * H, align: 'center', size: 11, font: TITLE, max: gap - 4, color: paint(B.DIM), alpha: 1 });
    });
    const seen = new Set();
    const want = (n) => {
      if (!app.isVisible(n) || seen.has(n)) return;
      seen.add(n);
      let label = String(n.label);
      if (perCol[n.col] > 6 && Array.from(label).length > 34) label = B.cut(label, 34);
      if (n.kind === 'agent') {
        if (n.state === 'away') label += ' (away)';
        items.push({ text: label, x: n.px, y: n.py - 11, align: 'center', size: 13, font: AGENT, color: paint(B.TXT), alpha: 1, node: n });
      } else {
        const color = paint(n.state === 'stale' ? B.AMBER : B.GREY);
        if (n.kind === 'file') items.push({ text: label, x: n.px - 8, y: n.py + 4, align: 'right', size: 11.5, font: NODE, color, alpha: 0.85, node: n });
        else items.push({ text: label, x: n.px, y: n.py - 11, align: 'center', size: 11.5, font: NODE, color, alpha: 0.85, node: n });
      }
    };
    want(view.focus); want(view.hover);
    for (const n of labelled) if (n.kind === 'agent') want(n);
    for (const id of view.hits) want(app.graph.byId.get(id));
    for (const n of labelled) want(n);
    return items;
  };

  app.drawStatic = () => {
    readTheme();
    const built = buildBase();
    cu.clearRect(0, 0, W, H);
    cu.globalAlpha = 1;
    cu.drawImage(base, 0, 0, W, H);
    const placed = B.placeLabels(labelItems(), W, H, measure);
    cu.textAlign = 'left';
    for (const p of placed) {
      if (p.item.font !== font) { cu.font = p.item.font; font = p.item.font; }
      cu.fillStyle = p.item.color; cu.globalAlpha = p.item.alpha;
      cu.fillText(p.text, p.x, p.base);
    }
    cu.globalAlpha = 1;
    // What was written where, in stage pixels, for anyone who asks the page.
    el.under.labels = placed.map((p) => ({ text: p.text, x: p.x, y: p.y, w: p.w, h: p.h, id: p.item.node ? p.item.node.id : null }));
    app.dirty = !built;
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
  let frames = 0, fps = 60;
  app.countFrom = 0;
  app.measureFirstPaint = false;
  const perfText = () => (app.graph.loaded ? 'first paint ' + Math.round(view.firstPaint) + ' ms · ' + B.plural(app.graph.nodes.length, 'node') + ' · ' + fps + ' fps'
    : 'loading the graph…');
  app.showPerf = () => { el.perf.textContent = perfText(); };
  app.drawLive = () => {
    const now = app.perfNow();
    frames++;
    if (now - app.countFrom > 1000) { fps = frames; frames = 0; app.countFrom = now; app.showPerf(); }
    if (app.dirty) app.drawStatic();
    if (app.measureFirstPaint && !app.dirty) { app.measureFirstPaint = false; view.firstPaint = now; app.showPerf(); }
    co.clearRect(0, 0, W, H);
    const graph = app.graph, pulses = app.pulses;
    if (!app.reduced && app.session.state !== 'stopped') {
      for (let i = pulses.length - 1; i >= 0; i--) if (pulses[i].t >= 1) pulses.splice(i, 1);
      for (const p of pulses) {
        if (p.delay > 0) { p.delay -= 16; continue; }
        const a = graph.byId.get(p.reverse ? p.b : p.a), b = graph.byId.get(p.reverse ? p.a : p.b);
        if (!app.isVisible(a) || !app.isVisible(b)) { p.t = 1; continue; }
        p.t += 0.022;
        const t = Math.min(1, p.t), k = t * t * (3 - 2 * t), u = 1 - k, m = (a.px + b.px) / 2;
        const x = u * u * u * a.px + 3 * u * u * k * m + 3 * u * k * k * m + k * k * k * b.px;
        const y = u * u * u * a.py + 3 * u * u * k * a.py + 3 * u * k * k * b.py + k * k * k * b.py;
        const c = paint(p.color);
        halo(x, y, 14, c, c + '00');
        co.fillStyle = c; co.beginPath(); co.arc(x, y, 2.5, 0, Math.PI * 2); co.fill();
      }
    }
    if (!app.reduced) {
      const wall = Date.now();
      lively = lively.filter((n) => graph.byId.get(n.id) === n && (n.glow > wall || (n.born && wall - n.born < 500)));
      for (const n of lively) {
        if (!app.isVisible(n)) continue;
        if (n.glow > wall) halo(n.px, n.py, 26, colour(n) + '99', colour(n) + '00');
        const age = (wall - n.born) / 500;
        if (n.born && age >= 0 && age < 1) ring(n, colour(n), 1.5, radius(n) + 14 * age, 1 - age);
      }
    }
    for (const id of view.hits) { const n = graph.byId.get(id); if (app.isVisible(n)) ring(n, paint(B.MINT), 1.5, radius(n) + 5, 1); }
    if (app.isVisible(view.focus)) ring(view.focus, paint(B.TXT), 2, radius(view.focus) + 7, 1);
    if (app.isVisible(view.hover)) ring(view.hover, paint(B.TXT), 1, radius(view.hover) + 4, 1);
    co.globalAlpha = 1;
    window.requestAnimationFrame(app.drawLive);
  };
  app.lively = (n) => { lively.push(n); };
  app.glow = (id, ms) => {
    const n = app.graph.byId.get(id);
    if (!n || app.reduced) return;
    n.glow = Date.now() + (ms || 1500);
    lively.push(n);
  };
  app.pulse = (p) => { if (!app.reduced) app.pulses.push({ a: p.a, b: p.b, color: p.color, reverse: !!p.reverse, delay: p.delay || 0, t: 0 }); };
  app.nodeAt = (x, y) => {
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
  app.showTip = (n, x, y) => {
    if (!n) { el.tip.hidden = true; return; }
    let small = n.kind + (n.who ? ' · by ' + n.who : '');
    if (n.kind === 'agent') small += ' · ' + (n.state || 'away'); else if (n.state) small += ' · ' + n.state;
    el.tip.innerHTML = '<small>' + B.esc(small) + '</small><b>' + B.esc(n.label) + '</b>'
      + (n.kind !== 'agent' && n.kind !== 'file' ? '<small>' + B.esc(n.id) + '</small>' : '');
    el.tip.style.setProperty('left', Math.min(x + 14, W - 330) + 'px');
    el.tip.style.setProperty('top', (y + 14) + 'px');
    el.tip.hidden = false;
  };
}

// ---- panels ----
function bootPanels(app) {
  const { B, el, view, document } = app;
  const PANELS = [['hand', 'No handoff yet.'], ['coord', 'No tasks yet.'], ['facts', 'No facts yet.'],
    ['less', 'No lessons yet. A discarded fork can leave one.'], ['briefs', 'None yet.'], ['auto', ''], ['attn', 'Nothing needs attention.']];
  // Until the first summary has come, the headline and every panel say so;
  // a page that stops before then goes back to the texts it was served with.
  const served = {};
  let waiting = false;
  app.startLoading = () => {
    waiting = true;
    served.head = el.head.textContent;
    el.head.textContent = 'loading memory…';
    for (const [id] of PANELS) { served[id] = el[id].innerHTML; el[id].innerHTML = '<p class="empty">loading…</p>'; }
    app.showPerf();
  };
  app.endLoading = () => {
    if (!waiting) return;
    waiting = false;
    el.head.textContent = served.head;
    for (const [id] of PANELS) el[id].innerHTML = served[id];
  };

  // A list longer than LONG scrolls inside its panel, and only the rows in
  // view (and a screenful either side) are in the document. Row heights are
  // measured as rows are shown; rows not yet shown count as the average.
  const LONG = 30, AROUND = 400;
  const pad = (h) => { const d = document.createElement('div'); d.className = 'pad'; d.style.setProperty('height', h + 'px'); return d; };
  const longList = (box, rows) => {
    box.classList.add('long');
    const n = rows.length;
    const heights = new Float64Array(n), seen = new Uint8Array(n);
    let guess = 60, shown = 0, first = -1, last = -1, risen = false;
    heights.fill(guess);
    const render = () => {
      const top = box.scrollTop, bottom = top + (box.clientHeight || 600) + AROUND;
      let y = 0, i = 0;
      while (i < n && y + heights[i] < top - AROUND) y += heights[i++];
      const start = i, before = y;
      while (i < n && y < bottom) y += heights[i++];
      if (start === first && i === last) return;
      first = start; last = i;
      box.innerHTML = rows.slice(start, i).map((r) => B.rowHtml(risen && r.rise ? Object.assign({}, r, { rise: false }) : r)).join('');
      risen = true;
      const kids = box.children;
      for (let k = 0; k < kids.length; k++) {
        const at = start + k;
        if (!seen[at]) { seen[at] = 1; shown++; guess += (kids[k].offsetHeight - guess) / shown; }
        heights[at] = kids[k].offsetHeight;
      }
      let after = 0;
      for (let k = 0; k < n; k++) if (!seen[k]) heights[k] = guess;
      for (let k = i; k < n; k++) after += heights[k];
      box.prepend(pad(before));
      box.append(pad(after));
    };
    box.onscroll = render;
    render();
  };
  const fill = (id, rows, empty) => {
    const box = el[id];
    if (typeof rows !== 'string' && rows.length > LONG) { longList(box, rows); return; }
    box.classList.remove('long');
    box.onscroll = null;
    box.innerHTML = B.rowsHtml(rows, empty);
  };
  const pickerKeys = {};
  const setPicker = (id, items, chosen) => {
    const k = JSON.stringify([items, chosen]);
    if (pickerKeys[id] === k) return;
    pickerKeys[id] = k;
    el[id].innerHTML = items.map((v) => '<option value="' + B.esc(v) + '"' + (v === chosen ? ' selected' : '') + '>' + B.esc(v) + '</option>').join('');
    el[id].value = chosen;
  };
  app.renderAttention = (items) => fill('attn', B.attentionRows(items), 'Nothing needs attention.');
  app.renderPanels = (s) => {
    waiting = false;
    view.summary = s;
    el.head.textContent = B.headline(s);
    const c = (s.headline && s.headline.counts) || {};
    el.kpi.innerHTML = [['briefings', 'briefings served'], ['handoffs_picked_up', 'handoffs picked up'],
      ['dead_ends_not_repeated', 'dead ends not repeated'], ['stale_facts_caught', 'stale facts caught'],
      ['claim_conflicts_avoided', 'claim conflicts avoided']]
      .map(([k, words]) => '<span><b>' + B.esc(Number(c[k]) || 0) + '</b> ' + words + '</span>').join('');
    fill('hand', B.handoffRows(s.handoffs), PANELS[0][1]);
    fill('coord', B.taskRows(s.tasks), PANELS[1][1]);
    fill('facts', B.factRows(s.facts), PANELS[2][1]);
    fill('less', B.lessonRows(s.lessons), PANELS[3][1]);
    fill('briefs', B.briefingRows(s.briefings), PANELS[4][1]);
    fill('auto', B.autopilotRows(s.autopilot), '');
    if (Array.isArray(s.attention)) app.renderAttention(s.attention);
    else if (el.attn.textContent === 'loading…') el.attn.innerHTML = served.attn;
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
}

// ---- side sheet ----
function bootSheet(app) {
  const { B, el, view, session, window, document } = app;
  const $ = (id) => document.getElementById(id);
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
    if (app.reduced) { el.sheet.hidden = true; return; }
    window.setTimeout(() => { if (gen === sheetGen) el.sheet.hidden = true; }, 280);
  };
  const sheetHead = (small, title) => '<p class="small">' + B.esc(small) + '</p><h3 id="sheet-title" tabindex="-1">' + B.esc(title) + '</h3>';
  const line = (inner) => '<div class="line">' + inner + '</div>';
  const connections = (n) => {
    const rows = [];
    for (const e of app.graph.edges) {
      if (e.a !== n.id && e.b !== n.id) continue;
      const other = app.graph.byId.get(e.a === n.id ? e.b : e.a);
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
    const n = app.graph.byId.get(key);
    if (!n) return;
    view.focus = n; app.dirty = true;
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
  Object.assign(app, { openSheet, closeSheet, openNode, focusKey, compareSheet, runCompare, exportSheet, download });
}

// ---- loads ----
function bootLoads(app) {
  const { B, el, view, session, window } = app;
  let loading = false, again = false, lastLoad = 0, reconcileTimer = null, firstLoadDone = false;
  app.stopIfForeign = (s) => {
    if (app.exporting || String(s.port) === app.pagePort) return false;
    session.set('stopped', 'this page belongs to another daemon');
    return true;
  };
  app.setShare = (v, m) => el.scrub.style.setProperty('--p', (m ? (v / m) * 100 : 100) + '%');
  // Runs a graph's decoding in slices of a few milliseconds, answering the
  // person between them.
  const sliced = (steps) => new Promise((done, fail) => {
    const run = () => {
      const until = app.perfNow() + 10;
      try {
        for (;;) {
          const r = steps.next();
          if (r.done) { done(r.value); return; }
          if (app.perfNow() > until) break;
        }
      } catch (e) { fail(e); return; }
      window.setTimeout(run, 0);
    };
    run();
  });
  app.load = async () => {
    if (session.state === 'stopped') return;
    if (loading) { again = true; return; }
    loading = true;
    try {
      const scope = { ns: view.ns, branch: view.branch };
      const graphAnswer = session.get('graph', Object.assign({ at: view.scrub }, scope), B.jsonReader());
      graphAnswer.catch(() => {});  // awaited below; a failure there is reported once
      const s = await session.get('summary', scope, B.jsonReader());
      if (!app.stopIfForeign(s)) {
        view.ns = String(s.namespace); view.branch = String(s.branch);
        app.renderPanels(s);
        if (!Array.isArray(s.attention)) session.get('attention', { ns: view.ns, branch: view.branch }).then((a) => app.renderAttention(a.attention), () => {});
        const gj = await graphAnswer;
        const now = Date.now();
        const fresh = await sliced(B.loadGraphSteps(app.graph, gj, now));
        for (const n of fresh) app.glow(n.id, 1200);
        if (!app.reduced) for (const p of B.announce(app.graph, fresh)) app.pulse(p);
        if (view.scrub === null) {
          el.scrub.max = String(app.graph.seq); el.scrub.value = String(app.graph.seq); app.setShare(1, 1);
        } else el.scrub.max = String(Math.max(Number(el.scrub.max) || 0, Number(s.seq) || 0));
        app.changed();
        lastLoad = app.perfNow();
        if (!firstLoadDone) { firstLoadDone = true; app.measureFirstPaint = true; }
      }
    } catch (err) {
      if (session.state !== 'stopped') el['foot-store'].textContent = err.message;
    } finally {
      loading = false;
    }
    if (again) { again = false; app.load(); }
  };
  const reconcile = () => {
    if (reconcileTimer !== null) window.clearTimeout(reconcileTimer);
    const wait = B.reconcileWait(app.graph.nodes.length);
    reconcileTimer = window.setTimeout(() => { reconcileTimer = null; app.load(); }, Math.max(0, lastLoad + wait - app.perfNow()));
  };
  app.onEvent = (line) => {
    if (line && line.kind === 'hello' && String(line.port) !== app.pagePort) {
      session.set('stopped', 'another daemon answers here');
      return;
    }
    const now = Date.now();
    const fx = B.applyEvent(app.graph, line, view, now);
    if (!fx) return;
    for (const id of fx.glows) app.glow(id);
    for (const p of fx.pulses) app.pulse(p);
    for (const n of app.graph.nodes) if (n.local && n.born === now) app.lively(n);
    app.changed();
    if (fx.refetch || fx.panels) reconcile();
  };
}

// ---- controls ----
function bootControls(app) {
  const { B, el, view, session, window, document } = app;
  let scrubTimer = null, searchTimer = null, searchSeq = 0;
  const narrowQuery = window.matchMedia ? window.matchMedia('(max-width: 720px)') : null;
  const updateNarrow = () => { el.narrow.hidden = !(narrowQuery && narrowQuery.matches && view.lens !== 'all'); };
  app.updateNarrow = updateNarrow;
  if (narrowQuery) narrowQuery.addEventListener('change', updateNarrow);
  el.lens.addEventListener('click', (ev) => {
    const button = ev.target.closest('button[data-l]');
    if (!button) return;
    view.lens = button.dataset.l;
    for (const b of el.lens.querySelectorAll('button[data-l]')) b.setAttribute('aria-selected', String(b === button));
    app.changed();
    updateNarrow();
  });
  el.scrub.addEventListener('input', () => {
    const v = Number(el.scrub.value), m = Number(el.scrub.max);
    view.scrub = v < m ? v : null;
    app.setShare(v, m);
    el.past.textContent = view.scrub === null ? 'now · drag to see the past, read only' : 'viewing seq ' + v + ' of ' + m + ' · the past, read only';
    app.changed();
    if (scrubTimer !== null) window.clearTimeout(scrubTimer);
    scrubTimer = window.setTimeout(() => { scrubTimer = null; app.load(); }, 200);
  });
  el.q.addEventListener('input', () => {
    if (searchTimer !== null) window.clearTimeout(searchTimer);
    const text = el.q.value.trim();
    const mine = ++searchSeq;
    if (!text) { view.hits = new Set(); app.dirty = true; return; }
    searchTimer = window.setTimeout(() => {
      searchTimer = null;
      session.get('search', { ns: view.ns, branch: view.branch, q: text }).then((r) => {
        if (mine !== searchSeq) return;
        view.hits = new Set((Array.isArray(r.hits) ? r.hits : []).map((h) => h && h.key));
        app.dirty = true;
      }, () => {});
    }, 120);
  });
  const choose = (field) => () => {
    view[field] = el[field].value;
    view.focus = null;
    app.closeSheet();
    app.load();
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
  el.compare.addEventListener('click', app.compareSheet);
  el.export.addEventListener('click', app.exportSheet);
  el.sx.addEventListener('click', app.closeSheet);
  el.sc.addEventListener('click', (ev) => {
    const t = ev.target;
    if (t.closest('#cmp-go')) return app.runCompare();
    const go = t.closest('#exp-go');
    if (go) return app.download(go.dataset.file);
    const keyed = t.closest('[data-key]');
    if (keyed) app.focusKey(keyed.dataset.key);
  });
  document.querySelector('.panels').addEventListener('click', (ev) => {
    const row = ev.target.closest('.row.open[data-key]');
    if (row) app.focusKey(row.dataset.key);
  });
  document.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') { app.closeSheet(); return; }
    if (ev.key !== '/' || ev.ctrlKey || ev.metaKey || ev.altKey) return;
    const t = ev.target;
    if (t && (t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
    ev.preventDefault();
    el.q.focus();
  });
  const ARROWS = { ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'up', ArrowDown: 'down' };
  el.stage.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') { view.focus = null; app.showTip(null); app.dirty = true; return; }
    const vis = app.graph.nodes.filter(app.isVisible);
    if (!vis.length) return;
    const dir = ARROWS[ev.key];
    if (dir) {
      ev.preventDefault();
      view.focus = app.isVisible(view.focus) ? B.nearest(vis, view.focus, dir, app.pos) || view.focus : vis[0];
      app.showTip(view.focus, view.focus.px, view.focus.py);
      app.dirty = true;
    } else if (ev.key === 'Enter' && view.focus) app.openNode(view.focus);
  });
  el.over.addEventListener('pointermove', (ev) => {
    const n = app.nodeAt(ev.offsetX, ev.offsetY);
    if (n !== view.hover) { view.hover = n; app.dirty = true; }
    app.showTip(n, ev.offsetX, ev.offsetY);
    el.over.style.setProperty('cursor', n ? 'pointer' : 'default');
  });
  el.over.addEventListener('pointerleave', () => { if (view.hover) { view.hover = null; app.dirty = true; } app.showTip(null); });
  el.over.addEventListener('click', () => { if (view.hover) { view.focus = view.hover; app.dirty = true; app.openNode(view.hover); } });
  window.addEventListener('resize', app.fit);
}

// ---- start ----
function bootStart(app) {
  const { B, view, session, window, data } = app;
  app.fit();
  app.updateNarrow();
  session.token = app.exporting ? 'export' : B.readToken(window.location.hash);
  if (!session.token) { session.set('no-token'); return; }
  app.startLoading();
  app.countFrom = app.perfNow();
  window.requestAnimationFrame(app.drawLive);
  if (app.exporting) {
    view.ns = String(data.namespace); view.branch = String(data.branch);
    app.load().then(() => session.set('exported'));
    return;
  }
  session.get('summary', {}, B.jsonReader()).then((s) => {
    if (app.stopIfForeign(s)) return;
    view.ns = String(s.namespace); view.branch = String(s.branch);
    session.version = s.version; session.port = s.port;
    session.set('connected');
    app.load().then(() => {
      B.streamEvents(app.io, session.token, app.onEvent, () => { session.probe().then((alive) => { if (alive) session.set('stopped', 'the event stream ended'); }); });
    });
  }, () => { session.set('stopped', 'the daemon did not answer'); });
}

if (typeof document !== 'undefined' && document.getElementById('stage')) boot(document, window);
if (typeof module !== 'undefined' && module.exports) module.exports = Object.assign({}, Brain, { boot, exportIo });
