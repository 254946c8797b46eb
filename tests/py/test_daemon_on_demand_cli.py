"""Store operations through the shared daemon, as a person types them: the
first one starts a daemon in the temporary data directory (detached, exactly
one even when ten race), later ones reuse it, and a daemon that cannot start
is explained. Every test stops the daemons it caused."""
import concurrent.futures
import contextlib
import json
import os
import pathlib
import re
import subprocess
import time

import pytest

STARTING = "zelvane: starting the Zelvane daemon and reading the store\n"
# The start's line, and the progress lines a start slower than three seconds adds.
START_LINES = re.compile(r"zelvane: (starting the Zelvane daemon and reading the store|"
                         r"still starting the Zelvane daemon \(\d+s so far\);[^\n]*)\n")


def without_start_lines(stderr):
    return START_LINES.sub("", stderr)


@pytest.fixture
def data(tmp_path, zelvane_command):
    """A data directory whose daemon, if one was started, is stopped after the test."""
    path = tmp_path / "data"
    yield path
    subprocess.run([zelvane_command, "stop", "--data-dir", str(path)], capture_output=True, timeout=30)
    for pid in serving_pids(path):
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, 9)


def serving_pids(data):
    """The processes whose command line serves `data`."""
    pids = []
    for proc in pathlib.Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        with contextlib.suppress(OSError):
            args = (proc / "cmdline").read_bytes().split(b"\0")
            if b"serve" in args and str(data).encode() in args:
                pids.append(int(proc.name))
    return pids


def run(zelvane_command, *args, data, env=None, timeout=60, **kw):
    return subprocess.run([zelvane_command, *args, "--data-dir", str(data)], capture_output=True, text=True,
                          timeout=timeout, env=env, **kw)


def lock_is_free(data):
    return subprocess.run(["flock", "-n", str(data / "zelvane.lock"), "true"]).returncode == 0


def test_a_first_put_starts_a_detached_daemon_that_stop_ends(zelvane_command, data, tmp_path):
    marker = open(tmp_path / "marker", "w")  # open in the command: must not reach the daemon
    put = run(zelvane_command, "put", "k", "v", data=data, pass_fds=(marker.fileno(),))
    assert put.returncode == 0, put.stderr
    assert put.stderr.startswith(STARTING) and without_start_lines(put.stderr) == ""
    endpoint = json.loads((data / "zelvane.endpoint").read_text())
    pid = endpoint["pid"]
    log = (data / "zelvane-daemon.log").read_text().splitlines()
    assert log[0].startswith(f"zelvane: starting the daemon: ")
    assert log[0].endswith(f" serve --data-dir {data} --port 0 --idle-timeout 600")
    # Its own session, standard input and output on /dev/null, standard error in the log.
    stat = (pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1]).split()
    assert int(stat[3]) == pid  # session id
    fds = {int(fd.name): os.readlink(fd) for fd in pathlib.Path(f"/proc/{pid}/fd").iterdir()}
    assert fds[0] == "/dev/null" and fds[1] == "/dev/null"
    assert fds[2] == str(data / "zelvane-daemon.log")
    assert str(tmp_path / "marker") not in fds.values()
    marker.close()

    get = run(zelvane_command, "get", "k", data=data)
    assert get.returncode == 0, get.stderr
    assert get.stderr == ""  # the running daemon was found
    assert json.loads((data / "zelvane.endpoint").read_text())["pid"] == pid

    stop = run(zelvane_command, "stop", data=data)
    assert stop.returncode == 0, stop.stderr
    assert stop.stdout == f"stopped the daemon (process {pid}) on {data}\n"
    assert lock_is_free(data)
    again = run(zelvane_command, "stop", data=data)
    assert again.stdout == f"nothing is running on {data}\n"


def test_ten_commands_racing_share_one_daemon(zelvane_command, data):
    with concurrent.futures.ThreadPoolExecutor(10) as pool:
        results = list(pool.map(lambda i: run(zelvane_command, "put", f"k{i}", f"v{i}", data=data), range(10)))
    for result in results:
        assert result.returncode == 0, result.stderr
    time.sleep(1)  # a losing daemon needs a moment to give up
    assert len(serving_pids(data)) == 1
    for i in range(10):
        get = run(zelvane_command, "--json", "get", f"k{i}", data=data)
        assert get.returncode == 0, get.stderr


@pytest.mark.parametrize("value, refused", [
    ("0", True), ("-5", True), ("5s", True), ("9" * 20, True), (" 90 ", False), ("+5", False),
])
def test_start_timeout_values(zelvane_command, data, value, refused):
    env = dict(os.environ, ZELVANE_START_TIMEOUT=value)
    result = run(zelvane_command, "ls", data=data, env=env)
    if refused:
        assert result.returncode == 1
        assert result.stderr.endswith("cannot start the Zelvane daemon: ZELVANE_START_TIMEOUT must be a whole "
                                      f"number of seconds above zero, got `{value}`\n")
        assert not (data / "zelvane-daemon.log").exists()
    else:
        assert result.returncode == 0, result.stderr


def test_a_daemon_that_cannot_start_is_explained(zelvane_command, data, tmp_path):
    program = tmp_path / "a b" / "fake zelvane"
    program.parent.mkdir()
    program.write_text("#!/bin/sh\necho 'this daemon refuses' >&2\nexit 3\n")
    program.chmod(0o755)
    env = dict(os.environ, ZELVANE_LAUNCH=json.dumps([str(program)]), ZELVANE_SPAWN_VIA="[]")
    result = run(zelvane_command, "ls", data=data, env=env)
    assert result.returncode == 1
    err = result.stderr
    assert "did not start after " in err and "(its process exited with code 3 before serving)" in err
    assert f'  Tried: "{program}" serve --data-dir {data} --port 0 --idle-timeout 600\n' in err
    assert f"which ends:\n      zelvane: starting the daemon: {program} serve" in err
    assert "\n      this daemon refuses\n" in err
    helper = dict(env, ZELVANE_SPAWN_VIA='["/bin/false"]')
    result = run(zelvane_command, "ls", data=data, env=helper)
    assert result.stderr == "zelvane: starting the Zelvane daemon and reading the store\n" \
                            "zelvane: cannot start the Zelvane daemon: the spawn helper failed: \n"
