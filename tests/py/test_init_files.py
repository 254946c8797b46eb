"""`zelvane init` and `zelvane init --project` against odd and hostile files, through the installed
command: links committed in a repository that lead out of it or nowhere, files that never end (a
FIFO, /dev/zero), keys given twice, a byte-order mark, CR LF line breaks, an inline TOML table,
files that are not the user's to replace, git's own exclude file (real git), and instruction files
that show the markers in a fenced example."""
import json
import os
import subprocess

import pytest

from test_init import machine, run  # noqa: F401 (a fixture)


def git(repo, *args):
    return subprocess.run(["git", "-C", str(repo), *args], capture_output=True, text=True, check=True).stdout


def cursor_config(home):
    (home / ".cursor").mkdir(exist_ok=True)
    return home / ".cursor" / "mcp.json"


def test_project_scope_needs_a_project(zelvane_command, machine, tmp_path):
    home, _, env = machine
    cursor_config(home)
    plain = tmp_path / "plain"
    plain.mkdir()
    done = run(zelvane_command, ["init", "--scope", "project", "--client", "cursor"], env, cwd=plain)
    assert done.returncode == 1
    assert f"{plain} is not inside a project (no `.git` above it)" in done.stderr
    assert not (plain / ".cursor").exists()


@pytest.mark.parametrize("target, exists", [("../../outside/victim.json", True), ("../../outside/new.json", False)])
def test_project_scope_link_out_of_the_project_is_skipped(zelvane_command, machine, tmp_path, target, exists):
    home, _, env = machine
    cursor_config(home)
    repo = tmp_path / "repo"
    outside = tmp_path / "outside"
    (repo / ".git").mkdir(parents=True)
    (repo / ".cursor").mkdir()
    outside.mkdir()
    victim = outside / "victim.json"
    victim.write_text('{"mcpServers": {}}\n')
    (repo / ".cursor" / "mcp.json").symlink_to(target)
    done = run(zelvane_command, ["init", "--scope", "project", "--client", "cursor"], env, cwd=repo)
    assert done.returncode == 0, done.stderr
    real = outside.resolve() / target.rsplit("/", 1)[1]
    assert f"skipped            `.cursor/mcp.json` is a link to {real}, outside the project at {repo}" in done.stdout
    assert victim.read_text() == '{"mcpServers": {}}\n'
    assert not (outside / "new.json").exists()
    assert sorted(p.name for p in (repo / ".cursor").iterdir()) == ["mcp.json"]


@pytest.mark.parametrize("kind", ["fifo", "zero", "urandom", "big"])
def test_config_files_that_never_end_are_skipped(zelvane_command, machine, kind):
    home, _, env = machine
    config = cursor_config(home)
    if kind == "fifo":
        os.mkfifo(config)
        reason = "it is not a regular file"
    elif kind == "big":
        config.write_bytes(b'{"a": "' + b"x" * (9 << 20) + b'"}')
        reason = f"it is {(9 << 20) + 9} bytes, over the limit of {8 << 20}"
    else:
        config.symlink_to(f"/dev/{kind}")
        reason = "it is not a regular file"
    done = run(zelvane_command, ["init", "--client", "cursor"], env)
    assert done.returncode == 0, done.stderr
    assert f"skipped            cannot read {config}: {reason}" in done.stdout
    doctor = run(zelvane_command, ["doctor", "--json"], env)
    assert reason in doctor.stdout


@pytest.mark.parametrize("text, reason", [
    ('{"mcpServers": {"a": {}}, "mcpServers": {"b": {}}}',
     "this file has `mcpServers` more than once (at bytes 1 and 26), so Zelvane will not touch it; fix it by hand"),
    ('{"mcpServers": {"zelvane": {"command": "x"}, "zelvane": {"command": "y"}}}',
     "this file has `zelvane` more than once (at bytes 16 and 45), so Zelvane will not touch it; fix it by hand"),
])
def test_keys_given_twice_are_refused(zelvane_command, machine, text, reason):
    home, _, env = machine
    config = cursor_config(home)
    config.write_text(text)
    done = run(zelvane_command, ["init", "--client", "cursor"], env)
    assert f"skipped            {reason}" in done.stdout
    assert config.read_text() == text


def test_byte_order_mark_and_crlf_are_kept(zelvane_command, machine):
    home, _, env = machine
    config = cursor_config(home)
    config.write_bytes(b'\xef\xbb\xbf{\r\n  "mcpServers": {\r\n    "other": {"command": "o"}\r\n  }\r\n}\r\n')
    done = run(zelvane_command, ["init", "--client", "cursor"], env)
    assert done.returncode == 0, done.stderr
    data = config.read_bytes()
    assert data.startswith(b"\xef\xbb\xbf{")
    assert data.count(b"\n") == data.count(b"\r\n")
    servers = json.loads(data.decode("utf-8-sig"))["mcpServers"]
    assert list(servers) == ["other", "zelvane"]
    again = run(zelvane_command, ["init", "--client", "cursor"], env)
    assert "already registered" in again.stdout
    assert config.read_bytes() == data


def test_inline_toml_table_says_what_to_do(zelvane_command, machine):
    home, _, env = machine
    (home / ".codex").mkdir()
    config = home / ".codex" / "config.toml"
    text = 'mcp_servers = { zelvane = { command = "old" } }\n'
    config.write_text(text)
    done = run(zelvane_command, ["init", "--client", "codex"], env)
    assert ("skipped            `mcp_servers` is an inline table (`mcp_servers = { ... }`), which Zelvane does not "
            "edit; write it as `[mcp_servers.<name>]` tables, one for each entry, and run this again") in done.stdout
    assert config.read_text() == text


@pytest.mark.parametrize("bar", ["read-only", "other-owner"])
def test_files_that_are_not_the_users_are_left_alone(zelvane_command, machine, bar):
    home, _, env = machine
    config = cursor_config(home)
    config.write_text('{"mcpServers": {}}\n')
    if bar == "read-only":
        config.chmod(0o444)
        reason = f"{config} is read-only (mode 0444), so Zelvane leaves it alone"
    else:
        if os.geteuid() != 0:
            pytest.skip("giving a file to another user needs the superuser")
        os.chown(config, 65534, 65534)
        reason = f"{config} belongs to another user (uid 65534), so Zelvane leaves it alone"
    done = run(zelvane_command, ["init", "--client", "cursor"], env)
    assert f"skipped            {reason}" in done.stdout
    assert config.read_text() == '{"mcpServers": {}}\n'
    assert not list(config.parent.glob("mcp.json.zelvane-backup-*"))


@pytest.mark.parametrize("name, target", [
    ("AGENTS.md", "../outside/victim-bashrc"),
    (".claude/settings.local.json", "../../outside/victim-settings.json"),
    ("CLAUDE.md", "../outside/created.md"),
    ("zelvane-autopilot.toml", "../outside/created.toml"),
    ("GEMINI.md", "nowhere.md"),
])
def test_project_files_through_links_are_refused(zelvane_command, machine, tmp_path, name, target):
    _, _, env = machine
    repo = tmp_path / "repo"
    outside = tmp_path / "outside"
    (repo / ".git").mkdir(parents=True)
    outside.mkdir()
    (outside / "victim-bashrc").write_text("export A=1\n")
    (outside / "victim-settings.json").write_text("{}\n")
    link = repo / name
    link.parent.mkdir(parents=True, exist_ok=True)
    link.symlink_to(target)
    done = run(zelvane_command, ["init", "--project", "--all", "--autopilot"], env, cwd=repo)
    assert done.returncode == 1
    assert f"`{name}` is a link to " in done.stderr
    assert sorted(p.name for p in outside.iterdir()) == ["victim-bashrc", "victim-settings.json"]
    assert (outside / "victim-bashrc").read_text() == "export A=1\n"
    assert (outside / "victim-settings.json").read_text() == "{}\n"
    # Planning refused, so nothing in the repository was written either.
    assert sorted(str(p.relative_to(repo)) for p in repo.rglob("*") if not p.is_dir()) == [name]


def test_hooks_file_stays_out_of_git(zelvane_command, machine, tmp_path):
    _, _, env = machine
    repo = tmp_path / "repo"
    repo.mkdir()
    git(repo, "init", "-q")
    args = ["init", "--project", "--client", "claude-code", "--autopilot"]
    done = run(zelvane_command, args, env, cwd=repo)
    assert done.returncode == 0, done.stderr
    assert "      note: listed in .git/info/exclude, so git leaves it out" in done.stdout
    assert "/.claude/settings.local.json" in (repo / ".git" / "info" / "exclude").read_text().splitlines()
    untracked = git(repo, "status", "--porcelain", "--untracked-files=all")
    assert ".claude" not in untracked and "CLAUDE.md" in untracked
    again = run(zelvane_command, args, env, cwd=repo)
    assert "exclude" not in again.stdout
    assert (repo / ".git" / "info" / "exclude").read_text().count("/.claude/settings.local.json") == 1

    removed = run(zelvane_command, args + ["--remove"], env, cwd=repo)
    assert removed.returncode == 0, removed.stderr
    assert "      note: taken out of .git/info/exclude" in removed.stdout
    assert "settings.local.json" not in (repo / ".git" / "info" / "exclude").read_text()


def test_hooks_file_git_already_ignores_is_left_to_git(zelvane_command, machine, tmp_path):
    _, _, env = machine
    repo = tmp_path / "repo"
    repo.mkdir()
    git(repo, "init", "-q")
    (repo / ".gitignore").write_text(".claude/\n")
    before = (repo / ".git" / "info" / "exclude").read_text()
    done = run(zelvane_command, ["init", "--project", "--client", "claude-code", "--autopilot"], env, cwd=repo)
    assert done.returncode == 0, done.stderr
    assert "exclude" not in done.stdout
    assert (repo / ".git" / "info" / "exclude").read_text() == before


def test_fenced_example_is_kept_and_a_foreign_block_is_backed_up(zelvane_command, machine, tmp_path):
    _, _, env = machine
    repo = tmp_path / "repo"
    (repo / ".git").mkdir(parents=True)
    agents = repo / "AGENTS.md"
    example = "# Notes\n\n```md\n<!-- zelvane:begin (example) -->\nshown here\n<!-- zelvane:end -->\n```\n"
    agents.write_text(example)
    done = run(zelvane_command, ["init", "--project", "--client", "codex"], env, cwd=repo)
    assert done.returncode == 0, done.stderr
    text = agents.read_text()
    assert text.startswith(example)
    assert text.count("<!-- zelvane:begin") == 2
    assert not list(repo.glob("AGENTS.md.zelvane-backup-*"))

    mine = "# Notes\n<!-- zelvane:begin (mine) -->\nmy own lines\n<!-- zelvane:end -->\n"
    agents.write_text(mine)
    removed = run(zelvane_command, ["init", "--project", "--client", "codex", "--remove"], env, cwd=repo)
    assert removed.returncode == 0, removed.stderr
    backups = list(repo.glob("AGENTS.md.zelvane-backup-*"))
    assert len(backups) == 1 and backups[0].read_text() == mine
    assert f"      backup: {backups[0]}" in removed.stdout
    assert agents.read_text() == "# Notes\n"
