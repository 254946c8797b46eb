// The agent CLIs of package.json, one row each: the program, the variables
// that keep it offline and quiet, what a person does once before using it
// in a project (`prepare`), the files that hold a registration per scope,
// and how the client's own check tells that it connected. `connected`
// throws unless the client says so; a row without a project scope has no
// `project`, and a scope whose client needs an approval after a project
// registration names it in `approve`.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { codexAppServer, plain, succeeded, waitFor } from './machine.mjs';

const quiet = { DO_NOT_TRACK: '1', DISABLE_AUTOUPDATER: '1' };

function editJson(file, edit) {
  const value = existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : {};
  edit(value);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, `${JSON.stringify(value, null, 2)}\n`);
}

// The client's own listing (some print it on stderr), with its terminal
// codes taken out.
async function listing(m, bin, args) {
  const r = await m.client(bin, args);
  succeeded(r);
  return plain(r.stdout + r.stderr);
}

async function codexConnected(m) {
  const codex = codexAppServer(m);
  try {
    await codex.ask('initialize', { clientInfo: { name: 'zelvane-tests', version: '0' } });
    codex.notify('initialized');
    // The servers of a project's config are those of a thread in it.
    const { thread } = await codex.ask('thread/start', { cwd: m.project });
    const server = await waitFor('codex to start zelvane', async () => {
      const status = await codex.ask('mcpServerStatus/list', { threadId: thread.id });
      const s = status.data.find((x) => x.name === 'zelvane');
      return s && (Object.keys(s.tools ?? {}).length > 0 || s.toolsError) ? s : undefined;
    });
    assert.equal(server.toolsError ?? null, null, JSON.stringify(server.toolsError));
    assert.equal(Object.keys(server.tools).length, 16);
  } finally {
    await codex.close();
  }
}

// Cline starts its servers only on its settings screen, which needs a
// terminal: the screen runs in tmux, and the answers of `zelvane mcp` show
// that Cline asked for the tools and got all sixteen.
async function clineConnected(m) {
  const command = ['env', '-i', ...Object.entries(m.env({ TERM: 'xterm-256color' })).map(([k, v]) => `${k}=${v}`),
    path.join(m.bin, 'cline'), 'config'];
  succeeded(await m.tmux(['new-session', '-d', '-s', 'cline', '-x', '200', '-y', '50', '-c', m.project, ...command]));
  const screen = async () => plain(succeeded(await m.tmux(['capture-pane', '-p', '-t', 'cline'])));
  await waitFor('the settings screen of cline', async () => ((await screen()).includes('Settings') ? true : undefined));
  succeeded(await m.tmux(['send-keys', '-t', 'cline', 'Right']));
  const tools = await waitFor('cline to list the tools of zelvane mcp',
    () => m.answers().find((a) => Array.isArray(a.result?.tools))?.result.tools);
  assert.equal(tools.length, 16, await screen());
}

export const clients = [
  {
    id: 'claude-code', display: 'Claude Code', bin: 'claude', program: '.bin/claude',
    env: { ...quiet, CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1' },
    // The person has accepted Claude's trust dialog for the project.
    prepare: (m) => editJson(m.inHome('.claude.json'), (c) => {
      c.projects = { ...c.projects, [m.project]: { ...c.projects?.[m.project], hasTrustDialogAccepted: true } };
    }),
    user: {
      files: (m) => [m.inHome('.claude.json')],
      connected: async (m) => assert.match(await listing(m, 'claude', ['mcp', 'get', 'zelvane']), /Scope: User config[^]*Status: ✔ Connected/),
    },
    project: {
      files: (m) => [m.inProject('.mcp.json')],
      approve: (m) => editJson(m.inProject('.claude', 'settings.local.json'), (s) => { s.enabledMcpjsonServers = ['zelvane']; }),
      connected: async (m) => assert.match(await listing(m, 'claude', ['mcp', 'get', 'zelvane']), /Scope: Project config[^]*Status: ✔ Connected/),
    },
  },
  {
    id: 'codex', display: 'Codex CLI', bin: 'codex', program: '.bin/codex', env: quiet,
    // Codex reads a project's config only in a project marked trusted.
    prepare: (m) => {
      mkdirSync(m.inHome('.codex'));
      writeFileSync(m.inHome('.codex', 'config.toml'), `[projects."${m.project}"]\ntrust_level = "trusted"\n`);
    },
    user: { files: (m) => [m.inHome('.codex', 'config.toml')], connected: codexConnected },
    project: { files: (m) => [m.inProject('.codex', 'config.toml')], connected: codexConnected },
  },
  {
    id: 'gemini-cli', display: 'Gemini CLI', bin: 'gemini', program: '.bin/gemini',
    // Without NO_RELAUNCH, Gemini (and Qwen) start themselves again with a
    // larger heap, which doubles the time of each command and changes nothing.
    env: { ...quiet, GEMINI_TELEMETRY_ENABLED: 'false', GEMINI_CLI_NO_RELAUNCH: 'true' },
    // Gemini checks no server and edits no project settings in a folder it
    // was not told to trust.
    prepare: (m) => editJson(m.inHome('.gemini', 'trustedFolders.json'), (t) => { t[m.project] = 'TRUST_FOLDER'; }),
    user: {
      files: (m) => [m.inHome('.gemini', 'settings.json')],
      connected: async (m) => assert.match(await listing(m, 'gemini', ['mcp', 'list']), /✓ zelvane: .* - Connected/),
    },
    project: {
      files: (m) => [m.inProject('.gemini', 'settings.json')],
      connected: async (m) => assert.match(await listing(m, 'gemini', ['mcp', 'list']), /✓ zelvane: .* - Connected/),
    },
  },
  {
    id: 'qwen-code', display: 'Qwen Code', bin: 'qwen', program: '.bin/qwen', env: { ...quiet, QWEN_CODE_NO_RELAUNCH: 'true' },
    user: {
      files: (m) => [m.inHome('.qwen', 'settings.json')],
      connected: async (m) => assert.match(await listing(m, 'qwen', ['mcp', 'list']), /✓ zelvane: .* - Connected/),
    },
    project: {
      files: (m) => [m.inProject('.qwen', 'settings.json')],
      approve: async (m) => succeeded(await m.client('qwen', ['mcp', 'approve', 'zelvane'])),
      connected: async (m) => assert.match(await listing(m, 'qwen', ['mcp', 'list']), /✓ zelvane: .* - Connected/),
    },
  },
  {
    id: 'opencode', display: 'OpenCode', bin: 'opencode', program: '.bin/opencode',
    env: { ...quiet, OPENCODE_DISABLE_AUTOUPDATE: '1', OPENCODE_DISABLE_MODELS_FETCH: '1', OPENCODE_DISABLE_LSP_DOWNLOAD: '1' },
    user: {
      files: (m) => [m.inHome('.config', 'opencode', 'opencode.jsonc'), m.inHome('.config', 'opencode', 'opencode.json')],
      connected: async (m) => assert.match(await listing(m, 'opencode', ['mcp', 'list']), /✓ zelvane +connected/),
    },
    project: {
      files: (m) => [m.inProject('opencode.json')],
      connected: async (m) => assert.match(await listing(m, 'opencode', ['mcp', 'list']), /✓ zelvane +connected/),
    },
  },
  {
    id: 'factory-droid', display: 'Factory Droid', bin: 'droid', program: '@factory/cli-linux-x64/bin/droid', env: quiet,
    user: {
      files: (m) => [m.inHome('.factory', 'mcp.json')],
      connected: async (m) => assert.match(await listing(m, 'droid', ['mcp', 'list']), /zelvane +stdio +connected +\[user\]/),
    },
    project: {
      files: (m) => [m.inProject('.factory', 'mcp.json')],
      connected: async (m) => assert.match(await listing(m, 'droid', ['mcp', 'list']), /zelvane +stdio +connected +\[project\]/),
    },
  },
  {
    // Copilot starts no server offline: its check reads the registration.
    id: 'copilot-cli', display: 'GitHub Copilot CLI', bin: 'copilot', program: '.bin/copilot', env: quiet,
    // Copilot loads a project's servers only in a folder the person trusted.
    prepare: (m) => editJson(m.inHome('.copilot', 'config.json'), (c) => { c.trusted_folders = [m.project]; }),
    user: {
      files: (m) => [m.inHome('.copilot', 'mcp-config.json')],
      connected: async (m) => {
        const { zelvane } = JSON.parse(succeeded(await m.client('copilot', ['mcp', 'get', 'zelvane', '--json'])));
        assert.deepEqual([zelvane.type, zelvane.source, zelvane.enabled], ['local', 'user', true]);
      },
    },
    project: {
      files: (m) => [m.inProject('.github', 'mcp.json')],
      connected: async (m) => {
        const { zelvane } = JSON.parse(succeeded(await m.client('copilot', ['mcp', 'get', 'zelvane', '--json'])));
        assert.deepEqual([zelvane.type, zelvane.source, zelvane.enabled], ['local', 'workspace', true]);
      },
    },
  },
  {
    id: 'cline', display: 'Cline', bin: 'cline', program: '.bin/cline', env: quiet,
    user: { files: (m) => [m.inHome('.cline', 'data', 'settings', 'cline_mcp_settings.json')], connected: clineConnected },
  },
];
