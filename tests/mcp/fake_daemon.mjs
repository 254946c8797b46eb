// A fake daemon for the proxy's suites: a small HTTP server that speaks the
// daemon's /mcp as a test scripts it, published in a data directory the way
// a real daemon is (a process holding zelvane.lock, an endpoint file naming
// the port and token), so that `zelvane mcp` and `zelvane call` find it and
// never start a daemon of their own.
import http from 'node:http';
import { spawn, spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { sleep } from './daemons.mjs';
import { zelvaneVersion } from './zelvane.mjs';

// `onCall(message, res, server)` answers each tools/call; the default answers a
// tool result holding {"ok": true}. `onAutopilot(body, res, server)` answers
// each POST to /autopilot; the default answers {"cursor": null} to a cursor
// request and {"notes": []} to anything else.
export class FakeDaemon {
  constructor({ token = 'tok', onCall, onAutopilot } = {}) {
    this.token = token;
    this.onCall = onCall ?? ((message, res) => this.json(res, toolAnswer(message, { ok: true })));
    this.onAutopilot = onAutopilot ??
      ((body, res) => this.json(res, body.action === 'cursor' ? { cursor: null } : { notes: [] }));
    this.requests = [];  // {method, url, session, body}
    this.sessions = 0;
    this.sockets = new Set();
    this.server = http.createServer((req, res) => this.handle(req, res));
    this.server.on('connection', (s) => { this.sockets.add(s); s.on('close', () => this.sockets.delete(s)); });
  }

  async listen() {
    await new Promise((resolve) => { this.server.listen(0, '127.0.0.1', resolve); });
    this.port = this.server.address().port;
    return this;
  }

  async close() {
    for (const s of this.sockets) s.destroy();
    await new Promise((resolve) => { this.server.close(resolve); });
  }

  handle(req, res) {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      const entry = { method: req.method, url: req.url, session: req.headers['mcp-session-id'], body };
      this.requests.push(entry);
      if (req.headers.authorization !== `Bearer ${this.token}`) {
        res.writeHead(401).end('{"error":"bad token"}');
        return;
      }
      if (req.method === 'DELETE') {
        res.writeHead(200).end();
        return;
      }
      if (req.url === '/autopilot') {
        this.onAutopilot(JSON.parse(body), res, this);
        return;
      }
      const message = JSON.parse(body);
      entry.message = message;
      if (message.method === 'initialize') {
        this.sessions += 1;
        res.setHeader('Mcp-Session-Id', `fake-${this.sessions}`);
        this.json(res, { jsonrpc: '2.0', id: message.id, result: { protocolVersion: '2025-06-18', capabilities: {} } });
        return;
      }
      if (message.id === undefined) {
        res.writeHead(202).end();
        return;
      }
      this.onCall(message, res, this);
    });
  }

  json(res, value, status = 200) {
    res.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(value));
  }

  stream(res, text) {
    res.writeHead(200, { 'Content-Type': 'text/event-stream' }).end(text);
  }

  calls() { return this.requests.filter((r) => r.message?.method === 'tools/call'); }
  // The bodies POSTed to /autopilot, as sent, in order.
  autopilot() { return this.requests.filter((r) => r.url === '/autopilot').map((r) => r.body); }
  deletes() { return this.requests.filter((r) => r.method === 'DELETE'); }
  initializes() { return this.requests.filter((r) => r.message?.method === 'initialize'); }
}

export const toolAnswer = (message, content, isError = false) => ({
  jsonrpc: '2.0',
  id: message.id,
  result: { content: [{ type: 'text', text: JSON.stringify(content) }], structuredContent: content, isError },
});

// Holds the data directory's lock, as a running daemon does, until released.
export async function holdDataDir(dataDir) {
  const holder = spawn('flock', ['--no-fork', path.join(dataDir, 'zelvane.lock'), 'sleep', '600'], { stdio: 'ignore' });
  for (let i = 0; i < 100; i += 1) {
    const probe = spawnSync('flock', ['-n', path.join(dataDir, 'zelvane.lock'), 'true']);
    if (probe.status !== 0) break;
    await sleep(20);
  }
  return holder;
}

// Names the fake's port and token in the data directory's endpoint file, as
// a daemon of `version` (by default the command's own) would.
export function publish(dataDir, holder, daemon, version = zelvaneVersion()) {
  writeFileSync(path.join(dataDir, 'zelvane.endpoint'), JSON.stringify({
    version: 1, pid: holder.pid, port: daemon.port, token: daemon.token, started_unix: 0, zelvane_version: version,
  }), { mode: 0o600 });
}
