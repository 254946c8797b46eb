// Finds the installed `zelvane` of this worktree and runs raw MCP sessions
// against it. ZELVANE_COMMAND names another command to test.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');

export function zelvaneCommand() {
  const bin = process.env.ZELVANE_COMMAND ?? path.join(repoRoot, '.venv', 'bin', 'zelvane');
  if (!existsSync(bin)) {
    throw new Error(`no zelvane at ${bin}: run scripts/install.sh first, or set ZELVANE_COMMAND`);
  }
  return bin;
}

// The version the command under test reports (`zelvane --version`).
let version;
export function zelvaneVersion() {
  version ??= execFileSync(zelvaneCommand(), ['--version'], { encoding: 'utf8' }).replace(/^zelvane /, '').trimEnd();
  return version;
}

export const NAMESPACE = 'web-app';
export const serverArgs = (ns = NAMESPACE) => ['mcp', '--ephemeral', '--namespace', ns];

// The request metadata that protocol revision 2026-07-28 asks of every request.
export const statelessMeta = {
  'io.modelcontextprotocol/protocolVersion': '2026-07-28',
  'io.modelcontextprotocol/clientInfo': { name: 'raw-client', version: '1.0.0' },
  'io.modelcontextprotocol/clientCapabilities': {},
};

export const initializeLine = (id = 1, extra = {}) => JSON.stringify({
  jsonrpc: '2.0', id, method: 'initialize',
  params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'raw-client', version: '1.0.0' }, ...extra },
});
export const initializedLine = JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' });
export const requestLine = (id, method, params) => JSON.stringify({ jsonrpc: '2.0', id, method, ...(params ? { params } : {}) });

// Writes `lines` (strings, each sent with a line feed) to a fresh server,
// closes its input and gives its exit status, its answers (parsed) and its
// standard error. Bounded: the server is killed after `timeoutMs`.
export function rawSession(lines, { args = serverArgs(), timeoutMs = 20000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(zelvaneCommand(), args, { stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      const answers = out.split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
      resolve({ code, signal, answers, stdout: out, stderr: err });
    });
    child.stdin.on('error', () => {});
    for (const line of lines) child.stdin.write(line + '\n');
    child.stdin.end();
  });
}

export const byId = (answers, id) => answers.find((a) => a.id === id);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts `zelvane serve --data-dir dataDir ...args` and waits until its
// endpoint file names its port: { child, endpoint }. The caller stops it.
export async function startDaemon(dataDir, args = []) {
  const child = spawn(zelvaneCommand(), ['serve', '--data-dir', dataDir, ...args],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`the daemon exited with ${child.exitCode}: ${stderr}`);
    try {
      const endpoint = JSON.parse(readFileSync(path.join(dataDir, 'zelvane.endpoint'), 'utf8'));
      if (endpoint.port && endpoint.pid === child.pid) return { child, endpoint };
    } catch { /* not written yet */ }
    await sleep(20);
  }
  child.kill('SIGKILL');
  throw new Error('the daemon published no port');
}

// Stops a daemon of startDaemon: SIGTERM, then SIGKILL after ten seconds.
export async function stopDaemon(child) {
  if (!child || child.exitCode !== null) return;
  const exited = new Promise((r) => child.on('exit', r));
  child.kill('SIGTERM');
  await Promise.race([exited, sleep(10000)]);
  if (child.exitCode === null) child.kill('SIGKILL');
}

// A raw JSON-lines client that waits for each answer before it goes on:
// `ask(id, method, params)` gives the answer with that id, `end()` closes the
// server's input and gives { code, stderr }. Bounded like rawSession.
export function lineClient(args, { cwd, env, timeoutMs = 60000 } = {}) {
  const child = spawn(zelvaneCommand(), args, { stdio: ['pipe', 'pipe', 'pipe'], cwd, env: { ...process.env, ...env } });
  const waiting = new Map();
  let pending = '';
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  child.stdout.on('data', (d) => {
    pending += d;
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const answer = JSON.parse(pending.slice(0, nl));
      pending = pending.slice(nl + 1);
      waiting.get(JSON.stringify(answer.id))?.(answer);
    }
  });
  child.stdin.on('error', () => {});
  const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
  const exited = new Promise((resolve) => child.on('close', (code) => { clearTimeout(timer); resolve(code); }));
  return {
    ask(id, method, params) {
      const answered = new Promise((resolve) => waiting.set(JSON.stringify(id), resolve));
      child.stdin.write(requestLine(id, method, params) + '\n');
      return Promise.race([answered, exited.then(() => { throw new Error(`the server ended: ${stderr}`); })]);
    },
    send(line) { child.stdin.write(line + '\n'); },
    async end() {
      child.stdin.end();
      const code = await exited;
      return { code, stderr };
    },
  };
}
