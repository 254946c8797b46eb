// A throwaway machine for the real agent CLIs: a HOME, a project (a git
// work tree) and a PATH of its own on which only the chosen clients and
// Node 22 are found. Commands run asynchronously, so that several machines
// can be driven at once, each under a time limit. `stop` ends everything the
// machine started: the daemon of its per-user data directory, its tmux
// server, and any process still running from its folders.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const modules = path.join(here, 'node_modules');
export const zelvane = process.env.ZELVANE_COMMAND ?? path.resolve(here, '..', '..', '.venv', 'bin', 'zelvane');

// Colour and cursor sequences (CSI) and titles (OSC) in a client's output.
const terminalCodes = /\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)/g;
export const plain = (text) => text.replace(terminalCodes, '');

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// Runs a program to its end, or kills its process group after `timeout` ms.
export function run(program, args, { cwd, env, timeout = 60000, input } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { cwd, env, detached: true, stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; });
    child.stderr.setEncoding('utf8').on('data', (d) => { stderr += d; });
    if (input !== undefined) child.stdin.end(input);
    let timedOut = false;
    const shown = `${path.basename(program)} ${args.join(' ')}`;
    const timer = setTimeout(() => { timedOut = true; try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ } }, timeout);
    child.on('error', (error) => { clearTimeout(timer); reject(error); });
    // A process it started elsewhere may hold its output open: once it has
    // exited, its output is waited for a few seconds more (`stop` ends such
    // a process).
    child.on('exit', (status, signal) => {
      clearTimeout(timer);
      setTimeout(() => resolve({ status, signal, stdout, stderr, timedOut, shown }), 5000).unref();
    });
    child.on('close', (status, signal) => resolve({ status, signal, stdout, stderr, timedOut, shown }));
  });
}

// Throws unless the command ran to a zero exit.
export function succeeded(r) {
  if (r.status !== 0) {
    throw new Error(`${r.shown}: ${r.timedOut ? 'did not finish in time' : `exit ${r.status ?? r.signal}`}\n${r.stderr}${r.stdout}`);
  }
  return r.stdout;
}

// A client's row in the table `zelvane init` prints: its state ("ran",
// "already registered", ...) and what follows.
export function rowOf(output, client) {
  const line = output.split('\n').find((l) => l.startsWith(`  ${client.display} `));
  if (!line) throw new Error(`no row for ${client.display} in:\n${output}`);
  return line.slice(client.display.length + 2).trim();
}

// Throws unless `zelvane init` exited 0 with the client's row in `state`.
export function initSays(r, client, state) {
  if (r.status !== 0) throw new Error(`zelvane init: exit ${r.status}\n${r.stderr}${r.stdout}`);
  const row = rowOf(r.stdout, client);
  if (!state.test(row)) throw new Error(`${client.display}: "${row}" where ${state} was expected, in:\n${r.stdout}`);
}

// Throws unless `zelvane doctor --json` finds the client installed and
// registered to this very program.
export async function doctorSaysRegistered(m, client, options) {
  const r = await m.zelvane(['doctor', '--json'], options);
  if (r.status !== 0) throw new Error(`zelvane doctor --json: exit ${r.status}\n${r.stderr}`);
  const entry = JSON.parse(r.stdout).clients.find((c) => c.id === client.id);
  if (!(entry.installed && entry.registered && entry.points_at === null)) {
    throw new Error(`zelvane doctor --json does not read ${client.display} as registered: ${JSON.stringify(entry)}`);
  }
}

export const scopeFlag = { user: [], project: ['--scope', 'project'] };
// How many machines a test file drives at once.
export const jobs = Number(process.env.ZELVANE_AGENT_JOBS ?? 4);

export const fileHash = (file) => (existsSync(file) ? createHash('sha256').update(readFileSync(file)).digest('hex') : null);

export class Machine {
  // `clients` are rows of clients.mjs: their programs go on PATH, their
  // variables into the environment.
  constructor(clients) {
    this.clients = clients;
    this.root = mkdtempSync(path.join(tmpdir(), 'zelvane-agents-'));
    this.home = path.join(this.root, 'home');
    this.project = path.join(this.root, 'project');
    this.bin = path.join(this.root, 'bin');
    for (const dir of [this.home, this.project, this.bin]) mkdirSync(dir);
    symlinkSync(path.join(modules, '.bin', 'node'), path.join(this.bin, 'node'));
    for (const client of clients) symlinkSync(path.join(modules, client.program), path.join(this.bin, client.bin));
    this.baseEnv = {
      PATH: `${this.bin}:/usr/bin:/bin`, HOME: this.home, TERM: 'dumb', NO_COLOR: '1', LANG: 'C.UTF-8',
      ...Object.assign({}, ...clients.map((c) => c.env ?? {})),
    };
    this.tmuxSocket = path.join(this.root, 'tmux.sock');
    // An older install of Zelvane, which records what `zelvane mcp` answers.
    this.traffic = path.join(this.root, 'mcp-traffic.jsonl');
    this.oldZelvane = path.join(this.root, 'old', 'zelvane');
    mkdirSync(path.dirname(this.oldZelvane));
    writeFileSync(this.oldZelvane, `#!/bin/sh\n'${zelvane}' "$@" | tee -a '${this.traffic}'\n`);
    chmodSync(this.oldZelvane, 0o755);
  }

  async init() {
    succeeded(await run('git', ['init', '-q', this.project], { env: this.env() }));
    for (const client of this.clients) await client.prepare?.(this);
    return this;
  }

  env(extra = {}) { return { ...this.baseEnv, ...extra }; }
  inHome(...parts) { return path.join(this.home, ...parts); }
  inProject(...parts) { return path.join(this.project, ...parts); }

  // A client's own command, in the project, with stdin closed.
  client(bin, args, { env, timeout } = {}) {
    return run(path.join(this.bin, bin), args, { cwd: this.project, env: this.env(env), timeout });
  }

  // `zelvane ARGS` in the project; `launch` makes it register that program
  // instead of itself. Nothing it prints may carry a control character.
  async zelvane(args, { launch } = {}) {
    const env = launch ? this.env({ ZELVANE_LAUNCH: JSON.stringify([launch]) }) : this.env();
    const r = await run(zelvane, args, { cwd: this.project, env, timeout: 180000 });
    for (const [name, text] of [['stdout', r.stdout], ['stderr', r.stderr]]) {
      const bad = text.match(/[\x00-\x08\x0b-\x1f\x7f]|\\u00(?:0[0-8bcef]|1[0-9a-f]|7f)/i);
      if (bad) throw new Error(`zelvane ${args.join(' ')}: a control character (${JSON.stringify(bad[0])}) in its ${name}:\n${text}`);
    }
    return r;
  }

  // The text of the files among `files(this)` that exist, and their hashes.
  registration(files) { return files(this).filter(existsSync).map((f) => readFileSync(f, 'utf8')).join('\n'); }
  hashes(files) { return Object.fromEntries(files(this).map((f) => [f, fileHash(f)])); }
  // Their settings, without the top-level `$schema` and `$version` marks
  // that clients (OpenCode, Qwen) add to every file of theirs they read.
  settings(files) {
    return Object.fromEntries(files(this).filter(existsSync).map((f) => {
      const text = readFileSync(f, 'utf8');
      try {
        const value = JSON.parse(text);
        return [f, Object.fromEntries(Object.entries(value).filter(([k]) => !k.startsWith('$')))];
      } catch {
        return [f, text];
      }
    }));
  }

  // What `zelvane mcp` answered to the clients, one JSON message a line.
  answers() {
    if (!existsSync(this.traffic)) return [];
    return readFileSync(this.traffic, 'utf8').split('\n').flatMap((line) => {
      try { return [JSON.parse(line)]; } catch { return []; }
    });
  }

  tmux(args) { return run('tmux', ['-S', this.tmuxSocket, '-f', '/dev/null', ...args], { env: this.env(), timeout: 20000 }); }

  // The processes still running from this machine's folders, by their ids.
  leftovers() {
    const mine = [];
    for (const entry of readdirSync('/proc')) {
      const pid = Number(entry);
      if (!Number.isInteger(pid) || pid === process.pid) continue;
      try {
        const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
        let cwd = '';
        try { cwd = readlinkSync(`/proc/${pid}/cwd`); } catch { /* not ours to read */ }
        if (cmdline.includes(this.root) || cwd === this.root || cwd.startsWith(`${this.root}/`)) mine.push(pid);
      } catch { /* ended meanwhile */ }
    }
    return mine;
  }

  async stop() {
    await run(zelvane, ['stop'], { cwd: this.root, env: this.env(), timeout: 30000 });
    if (existsSync(this.tmuxSocket)) await this.tmux(['kill-server']);
    for (const signal of ['SIGTERM', 'SIGKILL']) {
      const pids = this.leftovers();
      if (pids.length === 0) break;
      for (const pid of pids) { try { process.kill(pid, signal); } catch { /* gone */ } }
      for (let i = 0; i < 30 && this.leftovers().length > 0; i += 1) await sleep(100);
    }
    rmSync(this.root, { recursive: true, force: true });
  }
}

// Waits for `ready()` to give something other than undefined, asking every
// `every` ms for at most `limit` ms.
export async function waitFor(what, ready, { limit = 60000, every = 250 } = {}) {
  const until = Date.now() + limit;
  for (;;) {
    const value = await ready();
    if (value !== undefined) return value;
    if (Date.now() > until) throw new Error(`gave up waiting for ${what}`);
    await sleep(every);
  }
}

// `codex app-server` over JSON lines: `ask` sends a request and gives its
// result (or throws its error), `close` ends it.
export function codexAppServer(machine) {
  const child = spawn(path.join(machine.bin, 'codex'), ['app-server'], { cwd: machine.project, env: machine.env(), stdio: ['pipe', 'pipe', 'pipe'] });
  const waiting = new Map();
  let pending = '';
  let stderr = '';
  let nextId = 1;
  child.stderr.on('data', (d) => { stderr += d; });
  child.stdout.on('data', (d) => {
    pending += d;
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, nl);
      pending = pending.slice(nl + 1);
      let message;
      try { message = JSON.parse(line); } catch { continue; }
      if (message.id !== undefined && waiting.has(message.id) && !message.method) waiting.get(message.id)(message);
    }
  });
  const ended = new Promise((resolve) => { child.on('close', resolve); });
  const send = (message) => child.stdin.write(`${JSON.stringify(message)}\n`);
  return {
    async ask(method, params) {
      const id = nextId++;
      const answered = new Promise((resolve) => { waiting.set(id, resolve); });
      send({ id, method, params });
      let timer;
      const timeout = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${method}: no answer; ${stderr}`)), 60000); });
      try {
        const answer = await Promise.race([answered, timeout,
          ended.then(() => { throw new Error(`codex app-server ended: ${stderr}`); })]);
        if (answer.error) throw new Error(`${method}: ${JSON.stringify(answer.error)}`);
        return answer.result;
      } finally {
        clearTimeout(timer);
      }
    },
    notify(method) { send({ method }); },
    async close() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await ended;
      clearTimeout(timer);
    },
  };
}
