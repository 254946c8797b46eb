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
    assert done.stderr.strip().endswith("failed: nope")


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
