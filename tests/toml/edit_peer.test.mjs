// `zelvane autopilot on|off` edits zelvane-autopilot.toml in place; smol-toml,
// a TOML parser of its own, must read each edited file as the original with
// only `enabled` changed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parse } from 'smol-toml';

// The parsed tree as plain objects (smol-toml's tables have no prototype).
const read = (text) => JSON.parse(JSON.stringify(parse(text.replace(/^\ufeff/, ''))));

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const zelvane = process.env.ZELVANE_COMMAND ?? path.join(repoRoot, '.venv', 'bin', 'zelvane');

const files = {
  empty: '',
  comments: '# autopilot\n# for this repository',
  existing: 'enabled = false # keep\n[fork]\ncheck = "make"\n',
  tables: '# Autopilot\n\n# follow git\n[follow]\ngit_branch = false\n\n[fork]\nextra_rules = [\n  \'terraform\\s+apply\', # infra\n]\n',
  crlf: 'name = "x"\r\n[fork]\r\ncheck = \'make test\'\r\n',
  bom: '\ufeff[fork]\nmax_files = 3\n',
  dotted: 'fork.check = "x"\nfollow.git_branch = true',
  multiline: 'note = """\n[fork]\nnot a header\n"""\n[follow]\n',
};

for (const [name, text] of Object.entries(files)) {
  test(`autopilot on and off keep ${name} as smol-toml reads it`, () => {
    assert.ok(existsSync(zelvane), `no zelvane at ${zelvane}: run scripts/install.sh first`);
    const repo = mkdtempSync(path.join(os.tmpdir(), 'zelvane-toml-'));
    try {
      mkdirSync(path.join(repo, '.git'));
      const file = path.join(repo, 'zelvane-autopilot.toml');
      writeFileSync(file, text);
      const before = read(text);
      for (const [word, value] of [['off', false], ['on', true]]) {
        execFileSync(zelvane, ['autopilot', word], { cwd: repo, env: { ...process.env, ZELVANE_POLICY_FILE: '/dev/null' } });
        const after = read(readFileSync(file, 'utf8'));
        assert.deepEqual(after, { ...before, enabled: value });
      }
    } finally {
      rmSync(repo, { recursive: true, force: true });
    }
  });
}
