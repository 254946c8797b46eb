// A real daemon for the browser suite: the installed `zelvane` (the
// worktree's .venv, as scripts/install.sh leaves it) serving a temporary data
// directory on 127.0.0.1, written to through its MCP endpoint as an agent
// would (`leave()` ends that MCP session). `stop()` shuts it down and removes the directory.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const ZELVANE = path.join(ROOT, process.env.ZELVANE_VENV || '.venv', 'bin', 'zelvane');

// The version the installed command reports (`zelvane --version`).
export const zelvaneVersion = () => execFileSync(ZELVANE, ['--version'], { encoding: 'utf8' }).replace(/^zelvane /, '').trimEnd();

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

export async function startDaemon() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvane-browser-'));
  const data = path.join(dir, 'data');
  const child = spawn(ZELVANE, ['serve', '--data-dir', data, '--port', '0', '--idle-timeout', '0'], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (b) => { stderr += b; });
  const exited = new Promise((ok) => child.on('exit', ok));
  let endpoint = null;
  for (let i = 0; i < 1000 && !endpoint; i++) {
    if (child.exitCode !== null) throw new Error('the daemon exited: ' + stderr);
    try {
      const e = JSON.parse(fs.readFileSync(path.join(data, 'zelvane.endpoint'), 'utf8'));
      if (e.port && e.pid === child.pid) endpoint = e;
    } catch { /* not written yet */ }
    if (!endpoint) await sleep(20);
  }
  if (!endpoint) throw new Error('the daemon published no port');
  const base = 'http://127.0.0.1:' + endpoint.port;
  let session = null;
  let id = 0;
  const rpc = async (method, params) => {
    const headers = { authorization: 'Bearer ' + endpoint.token, 'content-type': 'application/json', accept: 'application/json, text/event-stream' };
    if (session) headers['mcp-session-id'] = session;
    const res = await fetch(base + '/mcp', { method: 'POST', headers, body: JSON.stringify({ jsonrpc: '2.0', id: ++id, method, params }) });
    session = res.headers.get('mcp-session-id') || session;
    const body = await res.json();
    if (body.error || body.result?.isError) throw new Error(method + ': ' + JSON.stringify(body));
    return body.result;
  };
  await rpc('initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'browser-suite', version: '1' } });
  return {
    port: endpoint.port,
    readToken: endpoint.read_token,
    // Writes one entry; extra arguments of the put tool in `more`.
    put: (key, value, more = {}) => rpc('tools/call', { name: 'zelvane_put', arguments: { key, value, ...more } }),
    // Calls any tool by name.
    call: (name, args) => rpc('tools/call', { name, arguments: args }),
    // Ends the MCP session, so that the Brain's namespace default no longer
    // follows this client.
    leave: async () => {
      await fetch(base + '/mcp', { method: 'DELETE', headers: { authorization: 'Bearer ' + endpoint.token, 'mcp-session-id': session } });
      session = null;
    },
    // The body of a Brain route, read with the read token.
    get: async (route) => {
      const res = await fetch(base + route, { headers: { authorization: 'Bearer ' + endpoint.read_token } });
      if (res.status !== 200) throw new Error(route + ': ' + res.status + ' ' + await res.text());
      return res;
    },
    stop: async () => {
      if (child.exitCode === null) {
        await fetch(base + '/shutdown', { method: 'POST', headers: { authorization: 'Bearer ' + endpoint.token } }).catch(() => {});
        const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
        await exited;
        clearTimeout(timer);
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
