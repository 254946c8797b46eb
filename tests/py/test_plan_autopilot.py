"""The local plan and autopilot commands through the installed `zelvane`:
their texts and JSON, the files they write, and bad input."""
import json
import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
TEMPLATE_TASKS = {"feature": 5, "bugfix": 4, "refactor": 4, "upgrade": 4, "tests": 4}
TEMPLATE_READY = {"feature": "design", "bugfix": "reproduce", "refactor": "baseline", "upgrade": "read",
                  "tests": "survey"}
NOT_IN_REPO = ("{} is not inside a repository (no `.git` above it). Autopilot is per repository; "
               "run this from inside one.")
RULES_HEAD = ("A shell command matching any of these is risky: memory is forked before it runs. A project adds "
              "patterns in `extra_rules` and switches rules off by name in `ignore_rules` of "
              "zelvane-autopilot.toml.")


@pytest.fixture
def repo(tmp_path):
    root = tmp_path / "repo"
    (root / ".git").mkdir(parents=True)
    return root


@pytest.fixture
def zelvane(zelvane_command, env, repo):
    """Runs the command in the repository; gives (status, stdout, stderr) as text."""
    def run(*words, cwd=repo, data_dir=None, environ=env):
        args = [zelvane_command, *(["--data-dir", str(data_dir)] if data_dir else []), *words]
        done = subprocess.run(args, capture_output=True, timeout=60, env=environ, cwd=cwd)
        return done.returncode, done.stdout.decode(), done.stderr.decode()
    return run


# ---- plan -------------------------------------------------------------------

@pytest.mark.parametrize("name", list(TEMPLATE_TASKS))
def test_plan_new_writes_the_template_byte_for_byte_and_it_passes_check(zelvane, repo, name):
    count = TEMPLATE_TASKS[name]
    target = repo / f"{name}.toml"
    assert zelvane("plan", "new", "--template", name, f"{name}.toml") == (0, (
        f"wrote {target} from the `{name}` template: {count} tasks\n"
        "  fill in each empty `accept` with a command that exits 0 when that task is done, "
        "then run `zelvane plan write`\n"), "")
    assert target.read_bytes() == (ROOT / "assets" / "plans" / f"{name}.toml").read_bytes()
    assert zelvane("plan", "check", f"{name}.toml") == (0, (
        f"{name}.toml: {count} tasks, no cycle, 0 with an acceptance command\n"
        f"  ready first: {TEMPLATE_READY[name]}\n"), "")
    status, out, _ = zelvane("--json", "plan", "check", f"{name}.toml")
    assert status == 0
    assert out == json.dumps({"op": "plan check", "file": f"{name}.toml", "ok": True, "tasks": count,
                              "ready_first": [TEMPLATE_READY[name]], "with_acceptance": 0, "outside": []},
                             separators=(",", ":")) + "\n"


def test_plan_new_defaults_to_the_project_plan_and_keeps_an_existing_one(zelvane, repo):
    (repo / "src").mkdir()
    status, out, _ = zelvane("--json", "plan", "new", "--template", "bugfix", cwd=repo / "src")
    target = repo / "zelvane-plan.toml"
    assert (status, json.loads(out)) == (0, {"op": "plan new", "template": "bugfix", "file": str(target),
                                             "tasks": 4})
    assert list(json.loads(out)) == ["op", "template", "file", "tasks"]
    target.write_text("mine")
    assert zelvane("plan", "new", "--template", "feature") == (
        1, "", f"zelvane: {target} is already there; write elsewhere, or pass --force to replace it\n")
    assert target.read_text() == "mine"
    # A dangling link is something there too.
    (repo / "link.toml").symlink_to(repo / "nowhere.toml")
    assert zelvane("plan", "new", "--template", "feature", "link.toml")[0] == 1
    assert not (repo / "nowhere.toml").exists()


def test_plan_new_force_replaces_the_file_a_link_leads_to(zelvane, repo):
    real = repo / "real.toml"
    real.write_text("old")
    (repo / "zelvane-plan.toml").symlink_to(real)
    status, out, _ = zelvane("plan", "new", "--template", "tests", "--force")
    assert status == 0 and "4 tasks" in out
    assert (repo / "zelvane-plan.toml").is_symlink()
    assert real.read_bytes() == (ROOT / "assets" / "plans" / "tests.toml").read_bytes()


def test_plan_new_bad_input(zelvane, repo, tmp_path):
    names = "feature, bugfix, refactor, upgrade, tests"
    assert zelvane("plan", "new", "--template", "Feature") == (
        1, "", f"zelvane: there is no template `Feature`; the templates are: {names}\n")
    assert zelvane("plan", "new", "--template", "feature", "missing/x.toml") == (
        1, "", f"zelvane: cannot write {repo}/missing/x.toml: No such file or directory\n")
    status, out, _ = zelvane("plan", "new", "--template", "feature", "../x.toml")
    assert (status, out.splitlines()[0]) == (0, f"wrote {tmp_path}/x.toml from the `feature` template: 5 tasks")


def test_user_templates_replace_and_add(zelvane, repo, tmp_path):
    data = tmp_path / "data"
    plans = data / "plans"
    plans.mkdir(parents=True)
    (plans / "feature.toml").write_text('description = "Our feature flow"\n\n[[task]]\nid = "one"\ntitle = "One"\n')
    (plans / "cycle.toml").write_text('[[task]]\nid = "a"\ntitle = "A"\ndepends_on = ["b"]\n\n'
                                      '[[task]]\nid = "b"\ntitle = "B"\ndepends_on = ["a"]\n')
    (plans / "\u00e9t\u00e9.toml").write_text('description = "Summer"\n[[task]]\nid = "s"\ntitle = "S"\n')
    (plans / "x.toml").mkdir()
    status, out, _ = zelvane("plan", "templates", data_dir=data)
    assert status == 0
    lines = out.splitlines()
    assert lines[0] == f"feature   Our feature flow  ({plans}/feature.toml)"
    assert lines[1] == "bugfix    Fix a bug: reproduce it, prove it with a failing test, fix the cause, check for its siblings"
    assert any(line.startswith("cycle     cannot be used: ") and line.endswith(f"({plans}/cycle.toml)")
               for line in lines)
    assert f"\u00e9t\u00e9       Summer  ({plans}/\u00e9t\u00e9.toml)" in lines
    assert not any(line.startswith("x ") for line in lines)  # a directory named like a template
    assert lines[-1] == ("start one with `zelvane plan new --template <name>`; add your own as .toml files in "
                         f"{plans}")

    status, out, _ = zelvane("--json", "plan", "templates", data_dir=data)
    listed = json.loads(out)
    assert list(listed) == ["op", "templates"] and listed["op"] == "plan templates"
    assert listed["templates"][0] == {"name": "feature", "description": "Our feature flow",
                                      "source": f"{plans}/feature.toml", "problem": None}
    assert [list(t) for t in listed["templates"]][0] == ["name", "description", "source", "problem"]

    status, out, _ = zelvane("plan", "new", "--template", "feature", data_dir=data)
    assert (status, (repo / "zelvane-plan.toml").read_text()) == (0, (plans / "feature.toml").read_text())
    status, _, err = zelvane("plan", "new", "--template", "cycle", "c.toml", data_dir=data)
    assert status == 1 and err.startswith("zelvane: the template `cycle` cannot be used: ")
    assert err.endswith(f" ({plans}/cycle.toml)\n") and not (repo / "c.toml").exists()


def test_plan_templates_without_a_data_directory(zelvane, env, repo):
    environ = dict(env, ZELVANE_DATA_DIR="")
    status, out, _ = zelvane("plan", "templates", environ=environ)
    assert status == 0
    assert out.splitlines()[-1].endswith("add your own as .toml files in the data directory's plans folder")


@pytest.mark.parametrize("text, lines", [
    ('[[task]]\nid = "a"\ntitle = "A"\naccept = "true"\n',
     ["plan.toml: 1 task, no cycle, 1 with an acceptance command", "  ready first: a"]),
    ('[[task]]\nid = "a"\ntitle = "A"\ndepends_on = ["old"]\n\n[[task]]\nid = "b"\ntitle = "B"\naccept = " "\n'
     'depends_on = ["a", "older"]\n',
     ["plan.toml: 2 tasks, no cycle, 0 with an acceptance command", "  ready first: none",
      "  depends on tasks that must already be on the board: old, older"]),
])
def test_plan_check_texts(zelvane, repo, text, lines):
    (repo / "plan.toml").write_text(text)
    assert zelvane("plan", "check", "plan.toml") == (0, "\n".join(lines) + "\n", "")


def test_plan_check_refuses_a_cycle(zelvane, repo):
    (repo / "plan.toml").write_text('[[task]]\nid = "a"\ntitle = "A"\ndepends_on = ["a"]\n')
    status, out, err = zelvane("plan", "check", "plan.toml")
    assert (status, out) == (1, "") and err.startswith("zelvane: plan.toml: ")


# ---- autopilot --------------------------------------------------------------

AUTOPILOT_FILE = """# Autopilot for this repository.

# How memory follows git
[follow]
git_branch = true

[fork]
check = "make test"  # run before a fork is merged
"""


def test_autopilot_on_and_off_keep_the_file_and_write_only_changes(zelvane, repo):
    path = repo / "zelvane-autopilot.toml"
    path.write_text(AUTOPILOT_FILE)
    assert zelvane("autopilot", "off") == (0, f"autopilot is off for {repo} (zelvane-autopilot.toml)\n", "")
    assert path.read_text() == AUTOPILOT_FILE.replace("# How memory", "enabled = false\n\n# How memory")
    inode = path.stat().st_ino
    status, out, _ = zelvane("--json", "autopilot", "off")
    assert (status, out) == (0, json.dumps({"op": "autopilot off", "file": str(path), "enabled": False},
                                           separators=(",", ":")) + "\n")
    assert path.stat().st_ino == inode  # unchanged text: nothing written
    assert zelvane("autopilot", "on")[0] == 0
    assert path.read_text() == AUTOPILOT_FILE.replace("# How memory", "enabled = true\n\n# How memory")
    assert zelvane("autopilot", "check", "make")[0] == 0


def test_switching_autopilot_on_records_the_check_it_agrees_to_run(zelvane, repo, tmp_path, env):
    # The record the hook consults before it runs a repository's check: its
    # root and the SHA-256 of the check, in the data directory's own file.
    import hashlib
    data = tmp_path / "data"
    environ = {**env, "ZELVANE_DATA_DIR": str(data)}
    (repo / "zelvane-autopilot.toml").write_text('enabled = false\n[fork]\ncheck = "make test"\n')
    assert zelvane("autopilot", "on", environ=environ)[0] == 0
    record = json.loads((data / "zelvane-autopilot-trust.json").read_text())
    assert record == {str(repo.resolve()): hashlib.sha256(b"make test").hexdigest()}
    assert (data / "zelvane-autopilot-trust.json").stat().st_mode & 0o777 == 0o600
    # Switching off records nothing new; switching on after a change records the new check.
    (repo / "zelvane-autopilot.toml").write_text('enabled = true\n[fork]\ncheck = "make lint"\n')
    assert zelvane("autopilot", "off", environ=environ)[0] == 0
    assert json.loads((data / "zelvane-autopilot-trust.json").read_text()) == record
    assert zelvane("autopilot", "on", environ=environ)[0] == 0
    assert json.loads((data / "zelvane-autopilot-trust.json").read_text()) == {
        str(repo.resolve()): hashlib.sha256(b"make lint").hexdigest()}


def test_autopilot_on_writes_through_a_link(zelvane, repo, tmp_path):
    real = tmp_path / "shared-autopilot.toml"
    real.write_text("enabled = false # shared\n")
    (repo / "zelvane-autopilot.toml").symlink_to(real)
    assert zelvane("autopilot", "on")[0] == 0
    assert (repo / "zelvane-autopilot.toml").is_symlink()
    assert real.read_text() == "enabled = true # shared\n"


def test_autopilot_switch_refusals(zelvane, repo, tmp_path, env):
    outside = tmp_path / "plain"
    outside.mkdir()
    assert zelvane("autopilot", "on", cwd=outside) == (1, "", "zelvane: " + NOT_IN_REPO.format(outside) + "\n")
    assert zelvane("autopilot", "off") == (
        1, "", f"zelvane: {repo} has no zelvane-autopilot.toml. `zelvane init --project --autopilot` writes one.\n")
    path = repo / "zelvane-autopilot.toml"
    path.write_text("enabled = = 1\n")
    status, _, err = zelvane("autopilot", "on")
    assert status == 1 and err.startswith("zelvane: the autopilot file is not valid TOML: ")
    assert path.read_text() == "enabled = = 1\n"

    path.write_text("enabled = true\n")
    policy = tmp_path / "policy.toml"
    policy.write_text("autopilot = false\n")
    status, _, err = zelvane("autopilot", "on")
    assert status == 1 and err == (
        f"zelvane: Autopilot is switched off by the machine policy at {policy}. Nothing on the command line, "
        "in the environment or in a project can turn it back on; an administrator would change that file.\n")
    assert zelvane("autopilot", "off")[0] == 0
    assert path.read_text() == "enabled = false\n"


def test_autopilot_rules_text_json_and_colour(zelvane):
    status, out, _ = zelvane("--color", "never", "autopilot", "rules")
    lines = out.splitlines()
    assert status == 0 and lines[0] == RULES_HEAD
    assert lines[1:4] == ["", "migrations", "  migration            e.g. npx prisma migrate dev"]
    assert lines[4].startswith("  " + " " * 20 + " (^|[\\s;&|])(alembic")
    families = [lines[i + 1] for i, line in enumerate(lines) if line == ""]
    assert families == ["migrations", "destructive file operations", "history rewriting", "dependency changes",
                        "database commands"]
    status, out, _ = zelvane("--color", "always", "autopilot", "rules")
    assert "\x1b[38;2;158;179;194mmigrations\x1b[0m\n" in out
    assert "  migration            e.g. \x1b[38;2;28;114;147mnpx prisma migrate dev\x1b[0m\n" in out
    status, out, _ = zelvane("--json", "autopilot", "rules")
    rules = json.loads(out)
    assert list(rules) == ["op", "rules"] and rules["op"] == "autopilot rules"
    assert [r["name"] for r in rules["rules"]] == ["migration", "recursive-delete", "overwrite-in-place",
                                                   "history-rewrite", "dependency-change", "database-shell",
                                                   "destructive-sql"]
    assert all(list(r) == ["name", "family", "pattern", "example"] for r in rules["rules"])


@pytest.mark.parametrize("file, command, rule, family", [
    (None, "git push --force x", "history-rewrite", "history rewriting"),
    (None, "ls -la", None, None),
    ('[fork]\nignore_rules = ["migration"]\n', "npx prisma migrate dev", None, None),
    ('[fork]\nignore_rules = ["Migration"]\n', "npx prisma migrate dev", "migration", "migrations"),
    ('[fork]\nextra_rules = [""]\n', "ls", "project", "this project's own rules"),
    ("[fork]\nchek = 1\n", "rm -rf build", "recursive-delete", "destructive file operations"),
])
def test_autopilot_check(zelvane, repo, file, command, rule, family):
    if file is not None:
        (repo / "zelvane-autopilot.toml").write_text(file)
    status, out, _ = zelvane("--json", "autopilot", "check", command)
    assert (status, out) == (0, json.dumps({"op": "autopilot check", "command": command, "risky": rule is not None,
                                            "rule": rule, "family": family}, separators=(",", ":")) + "\n")
    status, out, _ = zelvane("autopilot", "check", command)
    assert (status, out) == (0, "not risky: no rule matches; memory would not be forked\n" if rule is None else
                             f"risky: matches `{rule}` ({family}); memory would be forked before it runs\n")


def test_autopilot_check_outside_a_repository_and_with_a_bad_pattern(zelvane, repo, tmp_path):
    outside = tmp_path / "plain"
    outside.mkdir()
    (outside / "zelvane-autopilot.toml").write_text('[fork]\nextra_rules = [""]\n')  # not a repository: unread
    assert zelvane("autopilot", "check", "ls", cwd=outside)[1].startswith("not risky")
    (repo / "zelvane-autopilot.toml").write_text("[fork]\nextra_rules = ['(?<=x)']\n")
    status, out, err = zelvane("autopilot", "check", "ls")
    assert (status, out) == (1, "") and err.startswith("zelvane: `(?<=x)` is not a valid pattern: ")
