// Data directories of their own for the suites that reach a daemon, the
// daemons serving them, and SDK clients of the stdio proxy (`zelvane mcp`
// without --ephemeral). Every suite stops what it started with stopDaemon.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { execFileSync, spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { zelvaneCommand } from './zelvane.mjs';

export function tempDir(prefix) {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

export function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true });
}

// `zelvane stop` on the directory: the daemon there, if any, is gone after it.
export function stopDaemon(dataDir) {
  spawnSync(zelvaneCommand(), ['stop', '--data-dir', dataDir], { timeout: 30000 });
}

// The process ids of the daemons serving `dataDir`.
export function daemonPids(dataDir) {
  const out = execFileSync('ps', ['-eo', 'pid=,args='], { encoding: 'utf8' });
  return out.split('\n')
    .filter((line) => line.includes(' serve ') && line.includes(`--data-dir ${dataDir} `))
    .map((line) => Number(line.trim().split(/\s+/)[0]));
}

export function endpointOf(dataDir) {
  return JSON.parse(readFileSync(path.join(dataDir, 'zelvane.endpoint'), 'utf8'));
}

// An SDK client of `zelvane mcp --namespace <ns> --data-dir <dataDir> ...args`.
export async function proxyClient(dataDir, { ns = 'web-app', name = 'proxy-suite', cwd, env, args = [] } = {}) {
  const transport = new StdioClientTransport({
    command: zelvaneCommand(),
    args: ['mcp', '--namespace', ns, '--data-dir', dataDir, ...args],
    stderr: 'pipe',
    cwd,
    env: { ...process.env, ...env },
  });
  let notices = '';
  transport.stderr.on('data', (d) => { notices += d; });
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(transport);
  return { client, transport, notices: () => notices };
}

export const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });
