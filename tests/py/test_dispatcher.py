"""The installed `zelvane` command's dispatcher as a user meets it: arguments
that are not UTF-8, Ctrl-C and SIGTERM on a long-running command, the machine
policy's gate and pin, empty and relative data directories, and the autopilot
hook's contract."""
import json
import os
import signal
import subprocess
import time

import pytest

POLICY_MESSAGE_END = ("Zelvane stops rather than run with a machine-wide rule it cannot understand. An "
                      "administrator would fix that file; `zelvane doctor` reports it in the meantime.\n")


def run(args, env=None, **kwargs):
    return subprocess.run(args, capture_output=True, timeout=60, env=env, **kwargs)


@pytest.mark.parametrize("args, named", [
    (["--version", b"\xff"], "argument 2: '\\xFF'"),
    (["put", b"k\xff", "v"], "argument 2: 'k\\xFF'"),
    ([b"\xe9t\xe9"], "argument 1: '\\xE9t\\xE9'"),
])
def test_argument_that_is_not_utf8_is_a_one_line_parse_error(zelvane_command, env, args, named):
    done = run([zelvane_command, *args], env=env)
    assert done.returncode == 1 and done.stdout == b""
    assert done.stderr == f"error: invalid UTF-8 was detected in {named}\n".encode()


def crash_writer(zelvane_command, env, data, progress, limit):
    return [zelvane_command, "crash-writer", "--data-dir", str(data), "--progress", str(progress),
            "--limit", str(limit)]


def wait_for_lines(path, count):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if path.exists() and path.read_text().count("\n") >= count:
            return
        time.sleep(0.02)
    raise AssertionError(f"{path} never held {count} lines")


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM])
def test_interrupt_stops_the_crash_writer_promptly_and_cleanly(zelvane_command, env, tmp_path, sig):
    data, progress = tmp_path / "data", tmp_path / "progress"
    child = subprocess.Popen(crash_writer(zelvane_command, env, data, progress, 10**9), env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wait_for_lines(progress, 5)
        child.send_signal(sig)
        out, err = child.communicate(timeout=5)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    lines = progress.read_text().split("\n")
    assert lines[-1] == "" and all(len(line) == 64 for line in lines[:-1])
    assert (child.returncode, out) == (1, b"")
    assert err == f"zelvane: interrupted after {len(lines) - 1} commit(s)\n".encode()
    assert not (data / "zelvane.endpoint").exists()
    # The directory is free again and its log replays.
    again = run(crash_writer(zelvane_command, env, data, tmp_path / "again", 1), env=env)
    assert (again.returncode, again.stderr) == (0, b"")


def test_unreadable_policy_stops_the_crash_writer(zelvane_command, env, tmp_path):
    policy = tmp_path / "broken.toml"
    policy.write_text("brain = \n")
    env["ZELVANE_POLICY_FILE"] = str(policy)
    data = tmp_path / "data"
    done = run(crash_writer(zelvane_command, env, data, tmp_path / "progress", 3), env=env)
    assert done.returncode == 1 and done.stdout == b""
    assert done.stderr.startswith(f"zelvane: the policy file {policy} could not be read: ".encode())
    assert done.stderr.endswith(POLICY_MESSAGE_END.encode())
    assert not data.exists() and not (tmp_path / "progress").exists()


def test_the_policy_pin_holds_for_the_crash_writer(zelvane_command, env, tmp_path):
    pinned, asked = tmp_path / "pinned", tmp_path / "asked"
    (tmp_path / "policy.toml").write_text(f'data_dir = "{pinned}"\n')
    done = run(crash_writer(zelvane_command, env, asked, tmp_path / "progress", 3), env=env)
    assert done.returncode == 1
    assert done.stderr.decode().startswith(
        f"zelvane: the machine policy pins the data directory to {pinned}, so {asked} cannot be used.")
    assert not asked.exists()

    # Without --data-dir the pinned directory is used.
    done = run([zelvane_command, "crash-writer", "--progress", str(tmp_path / "progress"), "--limit", "2"], env=env)
    assert (done.returncode, done.stderr) == (0, b"")
    assert (pinned / "zelvane.wal").exists()


def test_empty_data_directories_are_refused(zelvane_command, env, tmp_path):
    progress = tmp_path / "progress"
    cases = [
        ({}, ["--data-dir", ""], "zelvane: --data-dir is empty; name a directory, or leave the option out\n"),
        ({"ZELVANE_DATA_DIR": ""}, [],
         "zelvane: ZELVANE_DATA_DIR is set but empty; name a directory in it, or unset it\n"),
    ]
    for extra_env, extra_args, message in cases:
        done = run([zelvane_command, "crash-writer", *extra_args, "--progress", str(progress), "--limit", "1"],
                   env={**env, **extra_env}, cwd=tmp_path)
        assert (done.returncode, done.stderr.decode()) == (1, message)
    (tmp_path / "policy.toml").write_text('data_dir = ""\n')
    done = run([zelvane_command, "crash-writer", "--progress", str(progress), "--limit", "1"], env=env, cwd=tmp_path)
    assert done.returncode == 1
    assert b"`data_dir` is empty" in done.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["policy.toml"]


def test_relative_data_directory_is_taken_from_the_working_directory(zelvane_command, env, tmp_path):
    done = run([zelvane_command, "crash-writer", "--data-dir", "store", "--progress", "p", "--limit", "1"],
               env=env, cwd=tmp_path)
    assert (done.returncode, done.stderr) == (0, b"")
    assert (tmp_path / "store" / "zelvane.wal").exists()


@pytest.mark.parametrize("event", [b"{}", b"\xff\xfe not text", b"x" * (5 << 20)], ids=["json", "not-utf8", "5MiB"])
def test_autopilot_hook_reads_its_event_and_prints_nothing(zelvane_command, env, event):
    done = run([zelvane_command, "autopilot", "hook", "--client", "claude-code"], env=env, input=event)
    assert (done.returncode, done.stdout, done.stderr) == (0, b"", b"")


def test_autopilot_hook_under_an_unreadable_policy_fails_and_leaves_its_input(zelvane_command, env, tmp_path):
    policy = tmp_path / "broken.toml"
    policy.write_text("brain = \n")
    env["ZELVANE_POLICY_FILE"] = str(policy)
    read_end, write_end = os.pipe()
    event = b'{"hook_event_name":"Stop"}'
    os.write(write_end, event)
    os.close(write_end)
    try:
        done = run([zelvane_command, "autopilot", "hook", "--client", "claude-code"], env=env, stdin=read_end)
        assert (done.returncode, done.stdout) == (1, b"")
        assert done.stderr.startswith(f"zelvane: the policy file {policy} could not be read: ".encode())
        assert os.read(read_end, 100) == event
    finally:
        os.close(read_end)


def test_autopilot_status_without_a_daemon(zelvane_command, env, tmp_path):
    outside = run([zelvane_command, "autopilot", "status"], env=env, cwd=tmp_path)
    assert outside.returncode == 1
    assert outside.stderr.decode().endswith("is not inside a repository (no `.git` above it). Autopilot is per "
                                            "repository; run this from inside one.\n")
    repo = tmp_path / "shop"
    (repo / ".git").mkdir(parents=True)
    (repo / "zelvane-autopilot.toml").write_text("enabled = true\n[fork]\nbefore_risky = true\n")
    env = {**env, "ZELVANE_DATA_DIR": str(tmp_path / "data"), "ZELVANE_NAMESPACE": "not a namespace"}
    done = run([zelvane_command, "--json", "autopilot", "status"], env=env, cwd=repo)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert (report["namespace"], report["daemon"], report["forks_before_risky"]) == ("default", None, False)
    assert report["state"] == ("on: memory follows the git branch; forks before risky steps: no client's hooks "
                               "installed")
    text = run([zelvane_command, "autopilot", "status"], env=env, cwd=repo).stdout.decode().splitlines()
    assert text[0] == f"autopilot for {repo} (project `default`)"
    assert text[-1] == "  daemon        not running; open forks, orphans and the journal are shown while one is"
    assert not (tmp_path / "data").exists()


def test_run_cli_refuses_a_string_that_is_not_text(capfd):
    import _zelvane
    # A lone surrogate that no byte decodes to reaches the parser as its
    # surrogatepass bytes, and is refused like any other argument.
    assert _zelvane.run_cli(["zelvane", "--version", "\ud800"]) == 1
    captured = capfd.readouterr()
    assert (captured.out, captured.err) == ("", "error: invalid UTF-8 was detected in argument 2: '\\xED\\xA0\\x80'\n")
