// The floor for a put over stdio: an MCP server written for the benchmark
// that answers `zelvane_put` at once, storing nothing, with an answer of the
// same shape and size as zelvane's (the text and the structured content), so
// the SDK client reads and checks as much on both sides. Newline-delimited
// JSON-RPC on stdin and stdout, as the SDK's stdio transport speaks it.
import { createInterface } from 'node:readline';

const commit = 'e8d475a2268bf3e16a1983e65adb9455499f6697753546670c1dba1efbe91567';
const send = (message) => process.stdout.write(`${JSON.stringify(message)}\n`);

function answer(request) {
  const { method, params } = request;
  if (method === 'initialize') {
    return {
      protocolVersion: params.protocolVersion,
      capabilities: { tools: {} },
      serverInfo: { name: 'floor', version: '1.0.0' },
    };
  }
  if (method === 'tools/list') return { tools: [] };
  if (method === 'tools/call') {
    const { key, value } = params.arguments;
    const put = {
      branch: 'main', key, stored: true, value, replaced: false, commit, sources: null, sources_recorded: null,
      current_branch: 'main',
    };
    return { content: [{ type: 'text', text: JSON.stringify(put) }], structuredContent: put, isError: false };
  }
  return undefined;
}

createInterface({ input: process.stdin }).on('line', (line) => {
  const request = JSON.parse(line);
  if (request.id === undefined) return;  // a notification
  const result = answer(request);
  send(result ? { jsonrpc: '2.0', id: request.id, result }
    : { jsonrpc: '2.0', id: request.id, error: { code: -32601, message: 'method not found' } });
});
