"""`zelvane init` and `zelvane init --project` through the installed command: a
home of its own (ZELVANE_HOME), fake client commands on a PATH of its own
where a real client will not do what is tested, and tomllib reading the TOML
it writes."""
import json
import os
import pathlib
import stat
import subprocess
import tomllib

import pytest


@pytest.fixture
def machine(tmp_path, env):
    home = tmp_path / "home"
    bin_dir = tmp_path / "bin"
    home.mkdir()
    bin_dir.mkdir()
    env = dict(env)
    env["ZELVANE_HOME"] = str(home)
    env["PATH"] = f"{bin_dir}:/usr/bin:/bin"
    return home, bin_dir, env


def fake(bin_dir, name, body):
    path = bin_dir / name
    path.write_text("#!/bin/sh\n" + body + "\n")
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


def run(command, args, env, cwd=None):
    return subprocess.run([command, *args], env=env, cwd=cwd, capture_output=True, text=True, timeout=120,
                          stdin=subprocess.DEVNULL)


def test_no_client_installed(zelvane_command, machine):
    home, _, env = machine
    done = run(zelvane_command, ["init"], env)
    assert done.returncode == 0, done.stderr
    assert done.stdout.count("not installed") == 16
    assert "No MCP clients were found on this machine" in done.stdout


def test_codex_file_then_already_registered_then_repointed(zelvane_command, machine, tmp_path):
    home, _, env = machine
    (home / ".codex").mkdir()
    config = home / ".codex" / "config.toml"
    config.write_text('# mine\nmodel = "o4"\n')
    done = run(zelvane_command, ["init", "--client", "codex"], env)
    assert done.returncode == 0, done.stderr
    assert "  Codex CLI      added" in done.stdout
    assert "      backup: " + str(config) + ".zelvane-backup-" in done.stdout
    data = tomllib.loads(config.read_text())
    assert data["model"] == "o4"
    assert data["mcp_servers"]["zelvane"]["args"] == ["mcp"]
    assert config.read_text().startswith("# mine\n")

    again = run(zelvane_command, ["init", "--client", "codex"], env)
    assert "already registered" in again.stdout
    assert "Nothing to change: every client found already has this Zelvane." in again.stdout

    moved = dict(env, ZELVANE_LAUNCH=json.dumps(["/moved/zelvane"]))
    repointed = run(zelvane_command, ["init", "--client", "codex", "--json"], moved)
    report = json.loads(repointed.stdout)
    assert report["command_argv"] == ["/moved/zelvane", "mcp"]
    assert report["clients"][0]["action"] == "update"
    assert tomllib.loads(config.read_text())["mcp_servers"]["zelvane"]["command"] == "/moved/zelvane"


def test_client_command_failure_is_status_one(zelvane_command, machine):
    _, bin_dir, env = machine
    fake(bin_dir, "gemini", 'case "$2" in list) exit 0;; *) echo "  nope  "; exit 1;; esac')
    done = run(zelvane_command, ["init", "--client", "gemini-cli"], env)
    assert done.returncode == 1
    assert "failed" in done.stdout
    assert "      error: `gemini mcp add -s user zelvane" in done.stdout
    assert done.stdout.count("failed: nope") == 1
    # Said once, on its row; the last words name the client only.
    assert done.stderr == "zelvane: could not register with Gemini CLI (the lines above say why)\n"
    assert done.stdout.endswith("\nNothing was registered: 1 failed.\n")


def test_empty_zelvane_home_refuses_every_client(zelvane_command, machine):
    _, _, env = machine
    done = run(zelvane_command, ["init", "--client", "cursor"], dict(env, ZELVANE_HOME=""))
    assert "skipped            cannot find your home directory" in done.stdout


def test_project_block_and_autopilot(zelvane_command, machine, tmp_path):
    _, _, env = machine
    repo = tmp_path / "repo"
    (repo / ".git").mkdir(parents=True)
    done = run(zelvane_command, ["init", "--project", "--client", "claude-code", "--autopilot"], env, cwd=repo)
    assert done.returncode == 0, done.stderr
    assert "<!-- zelvane:begin" in (repo / "CLAUDE.md").read_text()
    settings = json.loads((repo / ".claude" / "settings.local.json").read_text())
    assert list(settings["hooks"]) == ["PreToolUse", "PostToolUse", "PostToolUseFailure", "Stop"]
    tomllib.loads((repo / "zelvane-autopilot.toml").read_text())
    again = run(zelvane_command, ["init", "--project", "--client", "claude-code", "--autopilot", "--dry-run"], env,
                cwd=repo)
    assert again.stdout.count("up to date") == 3, again.stdout


def test_a_clines_own_entry_shape_is_already_registered(zelvane_command, machine):
    home, bin_dir, env = machine
    settings = home / ".cline" / "data" / "settings" / "cline_mcp_settings.json"
    log = home / "cline.log"
    # As `cline mcp add zelvane --yes -- <command> <args>` writes it.
    fake(bin_dir, "cline", f'''echo "$*" >> {log}
case "$2" in add) shift 5; mkdir -p {settings.parent}
  cmd="$1"; shift
  printf '{{"mcpServers":{{"zelvane":{{"transport":{{"type":"stdio","command":"%s","args":["%s"]}}}}}}}}' "$cmd" "$*" > {settings};;
remove) rm -f {settings};; esac''')
    first = run(zelvane_command, ["init", "--client", "cline"], env)
    assert first.returncode == 0, first.stderr
    assert "  Cline          ran" in first.stdout
    entry = json.loads(settings.read_text())["mcpServers"]["zelvane"]
    assert entry["transport"]["type"] == "stdio"
    again = run(zelvane_command, ["init", "--client", "cline"], env)
    assert "  Cline          already registered" in again.stdout
    assert again.stdout.endswith("Nothing to change: every client found already has this Zelvane.\n")
    # The flat shape Cline also reads is the same registration.
    flat = {"mcpServers": {"zelvane": {"command": entry["transport"]["command"], "args": ["mcp"]}}}
    settings.write_text(json.dumps(flat))
    assert "already registered" in run(zelvane_command, ["init", "--client", "cline"], env).stdout
    assert log.read_text().count(" add ") == 1
    moved = dict(env, ZELVANE_LAUNCH=json.dumps(["/moved/zelvane"]))
    repointed = run(zelvane_command, ["init", "--client", "cline"], moved)
    assert f"repointed          was {entry['transport']['command']}; now cline mcp add" in repointed.stdout


def test_droid_is_found_by_its_program_and_its_own_entry_stands(zelvane_command, machine):
    home, bin_dir, env = machine
    config = home / ".factory" / "mcp.json"
    # `droid mcp add` creates ~/.factory and writes "disabled": false beside the entry.
    fake(bin_dir, "droid", f'''case "$2" in add) shift 4; mkdir -p {config.parent}
  printf '{{"mcpServers":{{"zelvane":{{"type":"stdio","command":"%s","args":["mcp"],"disabled":false}}}}}}' "$1" > {config};;
*) exit 1;; esac''')
    first = run(zelvane_command, ["init", "--client", "factory-droid"], env)
    assert "  Factory Droid  ran                droid mcp add zelvane -- " in first.stdout, first.stdout
    again = run(zelvane_command, ["init", "--client", "factory-droid"], env)
    assert "  Factory Droid  already registered " + str(config) in again.stdout
    doctor = json.loads(run(zelvane_command, ["doctor", "--json"], env).stdout)
    droid = next(c for c in doctor["clients"] if c["id"] == "factory-droid")
    assert (droid["installed"], droid["registered"], droid["points_at"]) == (True, True, None)


def test_droid_in_user_scope_beside_a_project_registration(zelvane_command, machine, tmp_path):
    home, bin_dir, env = machine
    repo = tmp_path / "repo"
    (repo / ".git").mkdir(parents=True)
    (home / ".factory").mkdir()
    project = repo / ".factory" / "mcp.json"
    # Like the real one: no scope flag, and a name either scope holds is refused.
    fake(bin_dir, "droid", f'''case "$2" in add) grep -qs '"zelvane"' .factory/mcp.json {home}/.factory/mcp.json \\
  && {{ echo 'Error: Server "zelvane" already exists'; exit 1; }}; exit 0;; *) exit 1;; esac''')
    first = run(zelvane_command, ["init", "--client", "factory-droid", "--scope", "project"], env, cwd=repo)
    assert "  Factory Droid  added" in first.stdout, first.stdout
    kept = project.read_bytes()
    user = run(zelvane_command, ["init", "--client", "factory-droid"], env, cwd=repo)
    assert (user.returncode, user.stderr) == (0, ""), user.stdout
    assert f"  Factory Droid  added              {home / '.factory' / 'mcp.json'}" in user.stdout, user.stdout
    entry = json.loads((home / ".factory" / "mcp.json").read_text())["mcpServers"]["zelvane"]
    assert entry["command"] == json.loads(kept)["mcpServers"]["zelvane"]["command"]
    assert project.read_bytes() == kept
    for scope in ("user", "project"):
        done = run(zelvane_command, ["init", "--client", "factory-droid", "--scope", scope], env, cwd=repo)
        assert "already registered" in done.stdout, (scope, done.stdout)


@pytest.mark.parametrize("how", ["option", "environment"])
def test_a_data_directory_in_force_travels_with_the_registration(zelvane_command, machine, tmp_path, how):
    home, _, env = machine
    (home / ".cursor").mkdir()
    data = tmp_path / "data"
    args = ["init", "--client", "cursor"]
    if how == "option":
        args = ["--data-dir", str(data)] + args
    else:
        env = dict(env, ZELVANE_DATA_DIR=str(data))
    said = f"`: the data directory in force is not the per-user one.\n"
    dry = run(zelvane_command, args + ["--dry-run"], env)
    assert f" mcp --data-dir {data}{said}" in dry.stdout
    done = run(zelvane_command, args, env)
    assert done.returncode == 0, done.stderr
    entry = json.loads((home / ".cursor" / "mcp.json").read_text())["mcpServers"]["zelvane"]
    assert entry["args"] == ["mcp", "--data-dir", str(data)]
    assert "already registered" in run(zelvane_command, args, env).stdout
    report = json.loads(run(zelvane_command, args + ["--json", "--dry-run"], env).stdout)
    assert report["command_argv"][-3:] == ["mcp", "--data-dir", str(data)]
    # The per-user directory registers as before, and repoints this one.
    plain = run(zelvane_command, ["init", "--client", "cursor"], machine[2])
    assert "data directory" not in plain.stdout and "updated" in plain.stdout
    assert json.loads((home / ".cursor" / "mcp.json").read_text())["mcpServers"]["zelvane"]["args"] == ["mcp"]


def lists_working_directory(bin_dir, name, scope_word):
    """A client command whose list shows the project servers of the folder it
    runs in, as the real ones do, and whose add writes the scope's file."""
    fake(bin_dir, name, f'''case "$2" in
list) cat .{scope_word}/settings.json 2>/dev/null; cat "$ZELVANE_HOME/.{scope_word}/settings.json" 2>/dev/null;;
add) [ "$4" = project ] && f=.{scope_word}/settings.json || f="$ZELVANE_HOME/.{scope_word}/settings.json"
  mkdir -p "$(dirname "$f")"; shift 5; cmd="$1"; shift
  printf '{{"mcpServers":{{"zelvane":{{"command":"%s","args":["%s"]}}}}}}' "$cmd" "$*" > "$f";;
esac''')


def test_each_scope_is_judged_by_its_own_file(zelvane_command, machine, tmp_path):
    home, bin_dir, env = machine
    lists_working_directory(bin_dir, "gemini", "gemini")
    repo = tmp_path / "repo"
    (repo / ".git").mkdir(parents=True)
    user = run(zelvane_command, ["init", "--client", "gemini-cli"], env, cwd=repo)
    assert "  Gemini CLI     ran                gemini mcp add -s user" in user.stdout
    assert (home / ".gemini" / "settings.json").exists() and not (repo / ".gemini").exists()
    # A user registration is no answer for the project, nor the other way round.
    project = run(zelvane_command, ["init", "--client", "gemini-cli", "--scope", "project"], env, cwd=repo)
    assert "  Gemini CLI     ran                gemini mcp add -s project" in project.stdout, project.stdout
    assert (repo / ".gemini" / "settings.json").exists()
    (home / ".gemini" / "settings.json").unlink()
    again = run(zelvane_command, ["init", "--client", "gemini-cli"], env, cwd=repo)
    assert "ran                gemini mcp add -s user" in again.stdout, again.stdout
    for scope in ("user", "project"):
        done = run(zelvane_command, ["init", "--client", "gemini-cli", "--scope", scope], env, cwd=repo)
        assert "already registered" in done.stdout, (scope, done.stdout)


def test_the_summary_counts_what_happened_and_notes_approvals(zelvane_command, machine, tmp_path):
    home, bin_dir, env = machine
    (home / ".cursor").mkdir()
    fake(bin_dir, "gemini", 'case "$2" in list) exit 0;; *) echo "no"; exit 1;; esac')
    fake(bin_dir, "qwen", "exit 0")
    done = run(zelvane_command, ["init", "--client", "cursor", "--client", "gemini-cli", "--client", "windsurf",
                                 "--client", "copilot-cli"], env)
    assert done.returncode == 1
    # The name column is as wide as the longest name shown.
    assert "  Cursor             added" in done.stdout
    assert "  GitHub Copilot CLI not installed" in done.stdout
    assert done.stdout.endswith("\nRegistered with 1 client(s) (1 failed). Restart them to pick up the tools.\n")
    repo = tmp_path / "repo"
    (repo / ".git").mkdir(parents=True)
    project = run(zelvane_command, ["init", "--scope", "project", "--client", "qwen-code", "--client", "cline",
                                    "--client", "cursor"], dict(env, PATH=f"{bin_dir}:/usr/bin:/bin"), cwd=repo)
    assert project.returncode == 0, project.stderr
    assert ("\nStill to do in the clients before they use this project's registration:\n"
            "  Qwen Code: run `qwen mcp approve zelvane` here\n\n") in project.stdout
    assert "Cursor:" not in project.stdout


def test_megabytes_from_a_failing_client_show_as_their_ends(zelvane_command, machine):
    _, bin_dir, env = machine
    fake(bin_dir, "gemini", 'case "$2" in list) exit 0;; esac\n'
                            'printf "\\033]0;title\\007\\033[31mfirst\\033[0m\\n"; seq 1 100000 >&2; exit 1')
    done = run(zelvane_command, ["init", "--client", "gemini-cli"], env)
    assert done.returncode == 1
    assert len(done.stdout) < 4000, len(done.stdout)
    assert "failed: 1\n             2\n             3\n             4\n             [... 99992 more lines ...]\n" \
           "             99997\n" in done.stdout
    assert "\x1b" not in done.stdout + done.stderr
