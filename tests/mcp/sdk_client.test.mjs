// The official MCP SDK as the client of `zelvane mcp --ephemeral`.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { zelvaneCommand, zelvaneVersion, serverArgs, NAMESPACE } from './zelvane.mjs';

const TOOL_NAMES = [
  'zelvane_put', 'zelvane_get', 'zelvane_delete', 'zelvane_list', 'zelvane_search', 'zelvane_fork',
  'zelvane_checkout', 'zelvane_merge', 'zelvane_discard', 'zelvane_branches', 'zelvane_log', 'zelvane_at',
  'zelvane_resume', 'zelvane_task', 'zelvane_handoff', 'zelvane_diff',
];
const PROMPT_NAMES = ['resume', 'handoff', 'review-decisions', 'tidy-memory', 'next-task'];

let client;
let transport;
let notices = '';

before(async () => {
  transport = new StdioClientTransport({ command: zelvaneCommand(), args: serverArgs(), stderr: 'pipe' });
  transport.stderr.on('data', (d) => { notices += d; });
  client = new Client({ name: 'sdk-suite', version: '1.0.0' });
  await client.connect(transport);
});

after(async () => {
  await client.close();
});

test('the handshake gives the server information and exactly two capabilities', () => {
  assert.deepEqual(client.getServerVersion(), {
    name: 'zelvane', title: 'Zelvane \u2014 branchable agent memory', version: zelvaneVersion(),
  });
  assert.deepEqual(client.getServerCapabilities(), { prompts: {}, tools: {} });
  const instructions = client.getInstructions();
  assert.ok(instructions.startsWith('Zelvane gives you branchable memory: store and recall things, and \u2014 the part'));
  assert.ok(instructions.includes(`\n\nThis session's project namespace is \`${NAMESPACE}\`.`));
  assert.ok(instructions.includes(`\`${NAMESPACE}:decision:<topic>\`, open tasks under \`${NAMESPACE}:task:<id>\``));
});

test('the notice on standard error names the store and the namespace', async () => {
  // Standard error is a pipe of its own: its line may come after the answers.
  for (const deadline = Date.now() + 5000; !notices.endsWith('\n') && Date.now() < deadline;) {
    await new Promise((r) => setTimeout(r, 10));
  }
  assert.equal(notices,
    `zelvane: in memory only; nothing will be kept; project namespace \`${NAMESPACE}\` (from --namespace)\n`);
});

test('sixteen tools in table order, each with its schema', async () => {
  const { tools, nextCursor } = await client.listTools();
  assert.equal(nextCursor, undefined);
  assert.deepEqual(tools.map((t) => t.name), TOOL_NAMES);
  for (const tool of tools) {
    assert.deepEqual(Object.keys(tool), ['name', 'title', 'description', 'inputSchema'], tool.name);
    assert.deepEqual(Object.keys(tool.inputSchema), ['type', 'properties', 'required'], tool.name);
  }
  const branches = tools.find((t) => t.name === 'zelvane_branches');
  assert.deepEqual(branches.inputSchema, { type: 'object', properties: {}, required: [] });
  const put = tools.find((t) => t.name === 'zelvane_put');
  assert.equal(Buffer.byteLength(put.description), 1046);
  assert.deepEqual(put.inputSchema.required, ['key', 'value']);
  const fork = tools.find((t) => t.name === 'zelvane_fork');
  assert.equal(Buffer.byteLength(fork.description), 604);
});

test('five prompts; the ones without an argument carry no argument list', async () => {
  const { prompts } = await client.listPrompts();
  assert.deepEqual(prompts.map((p) => p.name), PROMPT_NAMES);
  for (const p of prompts) {
    if (p.name === 'review-decisions' || p.name === 'tidy-memory') assert.equal('arguments' in p, false, p.name);
    else assert.deepEqual(p.arguments.map((a) => a.required), [false], p.name);
  }
  assert.deepEqual(prompts[0].arguments, [{ name: 'task', description: 'What you are about to do', required: false }]);
});

test('a prompt is rendered for the session namespace with its argument', async () => {
  const handoff = await client.getPrompt({ name: 'handoff' });
  const text = handoff.messages[0].content.text;
  assert.ok(text.includes(`\`${NAMESPACE}:decision:<topic>\``));
  assert.ok(!text.includes('{project}'));
  const resume = await client.getPrompt({ name: 'resume', arguments: { task: '  fix login  ' } });
  assert.equal(resume.description, 'Pick up this project where the last agent left it');
  assert.equal(resume.messages[0].role, 'user');
  assert.ok(resume.messages[0].content.text.endsWith('\n\nTask: fix login'));
});

test('an unknown prompt is a JSON-RPC error -32602 naming the prompts', async () => {
  await assert.rejects(client.getPrompt({ name: 'Resume' }), (e) => {
    assert.ok(e instanceof McpError);
    assert.equal(e.code, -32602);
    assert.ok(e.message.includes(`there is no prompt \`Resume\`; the prompts are: ${PROMPT_NAMES.join(', ')}`));
    return true;
  });
});

test('an unknown tool is a JSON-RPC error -32602 listing the tools', async () => {
  await assert.rejects(client.callTool({ name: 'zelvane_nope', arguments: {} }), (e) => {
    assert.ok(e instanceof McpError);
    assert.equal(e.code, -32602);
    assert.ok(e.message.includes(`no tool named \`zelvane_nope\`; available tools: ${TOOL_NAMES.join(', ')}`));
    return true;
  });
});

test('ping is answered', async () => {
  assert.deepEqual(await client.ping(), {});
});

test('a tool result carries its value as structured content and as compact text', async () => {
  const result = await client.callTool({ name: 'zelvane_branches', arguments: {} });
  assert.equal(typeof result.isError, 'boolean');
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  assert.equal(result.content[0].text, JSON.stringify(result.structuredContent));
});
