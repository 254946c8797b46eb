// Spawn-to-initialize time and the tools/list round trip of
// `zelvane mcp --ephemeral` against the npm reference memory server
// (@modelcontextprotocol/server-memory run with `node` directly), both driven
// by the same SDK client, alternating in one run. Prints medians and ratios.
//   ZELVANE_COMMAND  the zelvane to measure (default: the worktree's .venv)
//   ROUNDS           start-ups per server (default 30)
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(fileURLToPath(import.meta.url));
const zelvane = process.env.ZELVANE_COMMAND ?? path.join(here, '..', '..', '.venv', 'bin', 'zelvane');
const rounds = Number(process.env.ROUNDS ?? 30);
const listCalls = 20;
const scratch = mkdtempSync(path.join(tmpdir(), 'zelvane-bench-'));
const reference = createRequire(import.meta.url).resolve('@modelcontextprotocol/server-memory/dist/index.js');

const servers = {
  zelvane: { command: zelvane, args: ['mcp', '--ephemeral', '--namespace', 'bench'] },
  reference: {
    command: process.execPath, args: [reference],
    env: { ...process.env, MEMORY_FILE_PATH: path.join(scratch, 'memory.jsonl') },
  },
};

async function once(server) {
  const started = performance.now();
  const transport = new StdioClientTransport({ ...server, stderr: 'ignore' });
  const client = new Client({ name: 'bench', version: '1.0.0' });
  await client.connect(transport);
  const ready = performance.now() - started;
  const lists = [];
  for (let i = 0; i < listCalls; i++) {
    const t = performance.now();
    await client.listTools();
    lists.push(performance.now() - t);
  }
  await client.close();
  return { ready, list: median(lists) };
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

const results = { zelvane: { ready: [], list: [] }, reference: { ready: [], list: [] } };
await once(servers.zelvane);  // warm the file cache of both
await once(servers.reference);
for (let r = 0; r < rounds; r++) {
  for (const name of r % 2 ? ['reference', 'zelvane'] : ['zelvane', 'reference']) {
    const { ready, list } = await once(servers[name]);
    results[name].ready.push(ready);
    results[name].list.push(list);
  }
}
rmSync(scratch, { recursive: true, force: true });

const z = { ready: median(results.zelvane.ready), list: median(results.zelvane.list) };
const ref = { ready: median(results.reference.ready), list: median(results.reference.list) };
const ms = (v) => `${v.toFixed(2)} ms`;
console.log(`rounds: ${rounds}, tools/list calls per round: ${listCalls}`);
console.log(`spawn -> initialize answered: zelvane ${ms(z.ready)}, reference ${ms(ref.ready)}, ratio ${(z.ready / ref.ready).toFixed(2)} (goal <= 0.5)`);
console.log(`tools/list round trip:        zelvane ${ms(z.list)}, reference ${ms(ref.list)}, ratio ${(z.list / ref.list).toFixed(2)} (goal <= 1)`);
