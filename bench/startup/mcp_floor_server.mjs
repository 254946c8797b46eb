// The floor for a put over stdio: an MCP server written for the benchmark
// that answers `zelvane_put` storing nothing, with an answer of the same shape
// and size as zelvane's (the text and the structured content), so the SDK
// client reads and checks as much on both sides. Newline-delimited JSON-RPC
// on stdin and stdout, as the SDK's stdio transport speaks it.
//   (no arguments)     the ephemeral road's floor: the answer goes out at once.
//   --flush-dir DIR    the daemon road's floor: the call goes on over one
//                      keep-alive HTTP connection on 127.0.0.1 to a second
//                      process (this file with --serve-flush DIR), which writes
//                      the call's bytes over a preallocated region of a file in
//                      DIR, as the daemon's log does, waits for fdatasync and
//                      then answers; this server passes the answer back. The
//                      second process ends when this one does.
import { spawn } from 'node:child_process';
import { closeSync, fdatasyncSync, fsyncSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const commit = 'e8d475a2268bf3e16a1983e65adb9455499f6697753546670c1dba1efbe91567';
const send = (message) => process.stdout.write(`${JSON.stringify(message)}\n`);
const flag = (name) => {
  const at = process.argv.indexOf(name);
  return at < 0 ? undefined : process.argv[at + 1];
};

function putAnswer({ key, value }) {
  const put = {
    branch: 'main', key, stored: true, value, replaced: false, commit, sources: null, sources_recorded: null,
    current_branch: 'main',
  };
  return { content: [{ type: 'text', text: JSON.stringify(put) }], structuredContent: put, isError: false };
}

// The flushing process: each POST's body written in place over zeros already
// on disk (wrapping round at the region's end), flushed, then answered.
function serveFlush(dir) {
  const region = 16 << 20;
  const work = mkdtempSync(path.join(dir, 'floor-'));
  const fd = openSync(path.join(work, 'log'), 'w');
  const zeros = Buffer.alloc(1 << 20);
  for (let at = 0; at < region; at += zeros.length) writeSync(fd, zeros, 0, zeros.length, at);
  fsyncSync(fd);
  let offset = 0;
  const server = http.createServer((request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      const body = Buffer.concat(chunks);
      if (offset + body.length > region) offset = 0;
      writeSync(fd, body, 0, body.length, offset);
      offset += body.length;
      fdatasyncSync(fd);
      const answer = JSON.stringify(putAnswer(JSON.parse(body.toString())));
      response.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(answer) });
      response.end(answer);
    });
  });
  server.keepAliveTimeout = 0;
  server.listen(0, '127.0.0.1', () => process.stdout.write(`${server.address().port}\n`));
  process.stdin.resume();
  process.stdin.on('end', () => {
    closeSync(fd);
    rmSync(work, { recursive: true, force: true });
    process.exit(0);
  });
}

// The daemon road's forwarding: starts the flushing process and gives the
// function that sends it one call's arguments and resolves to its answer.
async function startForwarding(dir) {
  const child = spawn(process.execPath, [fileURLToPath(import.meta.url), '--serve-flush', dir],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`the flushing process exited with ${code}`)));
    createInterface({ input: child.stdout }).once('line', (line) => resolve(Number(line)));
  });
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  return {
    child,
    forward: (args) => new Promise((resolve, reject) => {
      const body = JSON.stringify(args);
      const request = http.request({
        host: '127.0.0.1', port, method: 'POST', path: '/put', agent,
        headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
      }, (response) => {
        const chunks = [];
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('end', () => resolve(JSON.parse(Buffer.concat(chunks).toString())));
      });
      request.on('error', reject);
      request.end(body);
    }),
  };
}

async function serveStdio(flushDir) {
  const forwarding = flushDir === undefined ? undefined : await startForwarding(flushDir);
  const answer = async (request) => {
    const { method, params } = request;
    if (method === 'initialize') {
      return {
        protocolVersion: params.protocolVersion,
        capabilities: { tools: {} },
        serverInfo: { name: 'floor', version: '1.0.0' },
      };
    }
    if (method === 'tools/list') return { tools: [] };
    if (method === 'tools/call') return forwarding ? forwarding.forward(params.arguments) : putAnswer(params.arguments);
    return undefined;
  };
  const lines = createInterface({ input: process.stdin });
  lines.on('line', async (line) => {
    const request = JSON.parse(line);
    if (request.id === undefined) return;  // a notification
    const result = await answer(request);
    send(result ? { jsonrpc: '2.0', id: request.id, result }
      : { jsonrpc: '2.0', id: request.id, error: { code: -32601, message: 'method not found' } });
  });
  lines.on('close', () => {
    if (!forwarding) return;
    forwarding.child.stdin.end();
    forwarding.child.once('exit', () => process.exit(0));
  });
}

const serveDir = flag('--serve-flush');
if (serveDir !== undefined) serveFlush(serveDir);
else await serveStdio(flag('--flush-dir'));
