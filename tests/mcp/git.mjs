// Real git for the suites that follow it: commands run in a repository with a
// fixed identity and no user or system config.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';

const gitEnv = {
  ...process.env, GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1',
  GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@example.com', GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@example.com',
};

// Runs `git <args>` in `repo`; throws when git fails.
export const gitIn = (repo, ...args) => execFileSync('git', args, { cwd: repo, env: gitEnv, stdio: 'pipe' });

// Writes `file` and commits it with the file's name as message.
export function commitIn(repo, file) {
  writeFileSync(path.join(repo, file), `${file}\n`);
  gitIn(repo, 'add', file);
  gitIn(repo, 'commit', '-q', '-m', file);
}
