// `zelvane init` edits client configs in place; each file it writes is read
// back by a parser of its own: jsonc-parser's parseTree for JSON and JSONC
// (our entry found at its server map, the user's members still there), and
// smol-toml for TOML. `init --project --autopilot` hook settings likewise.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { findNodeAtLocation, getNodeValue, parseTree } from 'jsonc-parser';
import { parse as parseToml } from 'smol-toml';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const zelvane = process.env.ZELVANE_COMMAND ?? path.join(repoRoot, '.venv', 'bin', 'zelvane');
const launch = '/opt/z/zelvane';

// A home with `file` holding `text`; `zelvane init --client id` run in it.
function init(id, file, text) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'zelvane-configs-'));
  try {
    const target = path.join(home, file);
    mkdirSync(path.dirname(target), { recursive: true });
    writeFileSync(target, text);
    execFileSync(zelvane, ['init', '--client', id], {
      env: { PATH: '/usr/bin:/bin', ZELVANE_HOME: home, ZELVANE_LAUNCH: JSON.stringify([launch]) },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    return readFileSync(target, 'utf8');
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

const jsonCases = [
  ['cursor', '.cursor/mcp.json', '{\n  "mcpServers": {\n    "other": { "command": "x" }\n  }\n}\n', ['mcpServers']],
  ['vscode', '.config/Code/User/mcp.json', '// mine\n{\r\n\t"servers": {\r\n\t\t"x": {"command": "y"}, // c\r\n\t},\r\n}\r\n', ['servers']],
  ['zed', '.config/zed/settings.json', '{\n    "theme": "One", /* t */\n}\n', ['context_servers']],
  ['kiro', '.kiro/settings/mcp.json', '', ['mcpServers']],
];

for (const [id, file, text, map] of jsonCases) {
  test(`jsonc-parser reads what init writes for ${id}`, () => {
    const written = init(id, file, text);
    const errors = [];
    const tree = parseTree(written, errors, { allowTrailingComma: true });
    assert.deepEqual(errors, []);
    const entry = findNodeAtLocation(tree, [...map, 'zelvane']);
    assert.ok(entry, written);
    const value = getNodeValue(entry);
    assert.equal(Array.isArray(value.command) ? value.command[0] : value.command, launch);
    const before = text.trim() ? parseTree(text, [], { allowTrailingComma: true }) : undefined;
    for (const child of before?.children ?? []) {
      const key = child.children[0].value;
      assert.ok(findNodeAtLocation(tree, [key]), `${key} is gone from ${written}`);
    }
  });
}

test('smol-toml reads what init writes for Codex', () => {
  const written = init('codex', '.codex/config.toml', '# mine\nmodel = "o4" # keep\n\n[mcp_servers.other]\ncommand = "x"\n');
  const doc = parseToml(written);
  assert.equal(doc.model, 'o4');
  assert.equal(doc.mcp_servers.other.command, 'x');
  assert.deepEqual({ ...doc.mcp_servers.zelvane }, { command: launch, args: ['mcp'] });
});

test('jsonc-parser reads the hook settings of init --project --autopilot', () => {
  const repo = mkdtempSync(path.join(os.tmpdir(), 'zelvane-hooks-'));
  try {
    mkdirSync(path.join(repo, '.git'));
    mkdirSync(path.join(repo, '.claude'));
    const settings = path.join(repo, '.claude', 'settings.local.json');
    writeFileSync(settings, '{\n  // mine\n  "hooks": {"PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "lint"}]},]},\n}\n');
    execFileSync(zelvane, ['init', '--project', '--autopilot', '--client', 'claude-code'], {
      cwd: repo, env: { PATH: '/usr/bin:/bin', ZELVANE_HOME: repo, ZELVANE_POLICY_FILE: '/dev/null' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const errors = [];
    const tree = parseTree(readFileSync(settings, 'utf8'), errors, { allowTrailingComma: true });
    assert.deepEqual(errors, []);
    const pre = getNodeValue(findNodeAtLocation(tree, ['hooks', 'PreToolUse']));
    assert.equal(pre.length, 2);
    assert.equal(pre[0].hooks[0].command, 'lint');
    assert.deepEqual(pre[1].hooks[0].args.slice(-4), ['autopilot', 'hook', '--client', 'claude-code']);
    assert.ok(findNodeAtLocation(tree, ['hooks', 'Stop']));
  } finally {
    rmSync(repo, { recursive: true, force: true });
  }
});
