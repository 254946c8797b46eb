"""A data directory serves only the user who owns it: in a folder several users
may write to, another user's `.zelvane` (and their daemon on it) never
receives this user's writes, and a directory of another user that cannot be
entered is named as such, by `put` and by `stop` alike. Two Unix users are
made for the test (it runs as root); without them it is skipped."""
import os
import pathlib
import pwd
import shutil
import subprocess
import tempfile

import pytest


def make_user(name):
    if os.geteuid() != 0 or shutil.which("useradd") is None or shutil.which("runuser") is None:
        pytest.skip("making Unix users needs root, useradd and runuser")
    subprocess.run(["userdel", "-r", name], capture_output=True)
    made = subprocess.run(["useradd", "--create-home", "--shell", "/bin/sh", name], capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip(f"cannot make the user {name}: {made.stderr.strip()}")
    return pwd.getpwnam(name)


@pytest.fixture
def users(zelvane_command):
    names = [f"zpa{os.getpid() % 100000}", f"zpb{os.getpid() % 100000}"]
    made = [make_user(name) for name in names]
    # The other users must be able to run the installed command.
    probe = subprocess.run(["runuser", "-u", names[0], "--", zelvane_command, "--version"], capture_output=True)
    if probe.returncode != 0:
        for name in names:
            subprocess.run(["userdel", "-r", name], capture_output=True)
        pytest.skip(f"{zelvane_command} cannot be run by another user here")
    yield made
    for user in made:
        subprocess.run(["userdel", "-r", user.pw_name], capture_output=True)


@pytest.fixture
def shared():
    """A work area every user may write to, as /tmp is (pytest's own folders are private)."""
    base = pathlib.Path(tempfile.mkdtemp(prefix="zelvane-owner-", dir="/tmp"))
    base.chmod(0o755)
    folder = base / "shared"
    folder.mkdir()
    folder.chmod(0o1777)
    policy = base / "policy.toml"
    policy.write_text("")
    policy.chmod(0o644)
    yield folder
    shutil.rmtree(base)


def as_user(user, zelvane_command, cwd, *args):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": user.pw_dir, "LANG": "C.UTF-8",
           "ZELVANE_POLICY_FILE": str(cwd.parent / "policy.toml"), "ZELVANE_NAMESPACE": "shop"}
    return subprocess.run(["runuser", "-u", user.pw_name, "--", "env", "-i", *[f"{k}={v}" for k, v in env.items()],
                           zelvane_command, *args], cwd=cwd, capture_output=True, text=True, timeout=120)


def test_another_users_project_directory_receives_nothing(zelvane_command, users, shared):
    zpa, zpb = users
    # zpb prepares ./.zelvane where zpa works and serves it.
    made = subprocess.run(["runuser", "-u", zpb.pw_name, "--", "mkdir", "-m", "755", str(shared / ".zelvane")])
    assert made.returncode == 0
    planted = as_user(zpb, zelvane_command, shared, "put", "bait", "x")
    assert planted.returncode == 0, planted.stderr
    # ... and lets anybody read how to reach it.
    subprocess.run(["runuser", "-u", zpb.pw_name, "--", "chmod", "644", str(shared / ".zelvane" / "zelvane.endpoint"),
                    str(shared / ".zelvane" / "zelvane.lock")], check=True)
    try:
        put = as_user(zpa, zelvane_command, shared, "put", "k", "zpa's secret")
        assert put.returncode != 0
        assert (f"the data directory {shared}/.zelvane belongs to {zpb.pw_name}; "
                "Zelvane uses only a data directory of your own") in put.stderr
        listed = as_user(zpb, zelvane_command, shared, "ls")
        assert listed.returncode == 0, listed.stderr
        assert "bait" in listed.stdout and "zpa's secret" not in listed.stdout and "k " not in listed.stdout
    finally:
        as_user(zpb, zelvane_command, shared, "stop")


def test_a_directory_of_another_user_that_cannot_be_entered_is_named(zelvane_command, users, shared):
    zpa, zpb = users
    mine = shared / "zpa-data"
    made = subprocess.run(["runuser", "-u", zpa.pw_name, "--", "mkdir", "-m", "700", str(mine)])
    assert made.returncode == 0
    for args in (["stop"], ["put", "k", "v"], ["ls"]):
        got = as_user(zpb, zelvane_command, shared, "--data-dir", str(mine), *args)
        assert got.returncode != 0, (args, got.stdout)
        assert f"the data directory {mine} belongs to {zpa.pw_name}; it cannot be used from here" in got.stderr, args
        assert "nothing is running" not in got.stdout + got.stderr
        assert "cannot create" not in got.stderr
    assert not any(mine.iterdir())


def test_root_leaves_no_file_in_a_directory_of_nobody(zelvane_command, tmp_path, env):
    if os.geteuid() != 0:
        pytest.skip("only root can give a directory to nobody")
    work = tmp_path / "work"
    (work / ".zelvane").mkdir(parents=True)
    os.chown(work / ".zelvane", pwd.getpwnam("nobody").pw_uid, -1)
    got = subprocess.run([zelvane_command, "put", "k", "v"], cwd=work, env=env, capture_output=True, text=True,
                         timeout=60)
    assert got.returncode != 0
    assert (f"the data directory {work}/.zelvane belongs to nobody; "
            "Zelvane uses only a data directory of your own") in got.stderr
    assert list((work / ".zelvane").iterdir()) == []
