"""The command line and the shared daemon, as a person uses them: `zelvane
stop` stops the daemon of a data directory and `zelvane watch` follows its
events across a restart. Every test stops the daemons it caused."""
import contextlib
import json
import os
import pathlib
import subprocess
import time

import pytest

from test_daemon import INITIALIZE, Daemon, mcp_post


@pytest.fixture
def data(tmp_path, zelvane_command):
    """A data directory whose daemon, if one runs, is stopped after the test."""
    path = tmp_path / "data"
    yield path
    subprocess.run([zelvane_command, "stop", "--data-dir", str(path)], capture_output=True, timeout=30)


def run(zelvane_command, *args, data, env=None, timeout=60):
    return subprocess.run([zelvane_command, *args, "--data-dir", str(data)], capture_output=True, text=True,
                          timeout=timeout, env=env)


def lock_is_free(data):
    return subprocess.run(["flock", "-n", str(data / "zelvane.lock"), "true"]).returncode == 0


def connect_agent(daemon, name):
    """An MCP session on the daemon: its `connected` event."""
    hello = json.loads(json.dumps(INITIALIZE))
    hello["params"]["clientInfo"]["name"] = name
    _, headers, _ = mcp_post(daemon, hello)
    mcp_post(daemon, {"jsonrpc": "2.0", "method": "notifications/initialized"}, headers["mcp-session-id"])


def test_stop_ends_the_daemon_and_frees_the_directory(zelvane_command, data):
    daemon = Daemon(zelvane_command, data)
    stop = run(zelvane_command, "stop", data=data)
    assert stop.returncode == 0, stop.stderr
    assert stop.stdout == f"stopped the daemon (process {daemon.proc.pid}) on {data}\n"
    assert daemon.proc.wait(timeout=10) == 0
    assert "zelvane: daemon stopped (Asked)" in daemon.stderr()
    assert lock_is_free(data)
    again = run(zelvane_command, "stop", data=data)
    assert (again.returncode, again.stdout) == (0, f"nothing is running on {data}\n")


def test_stop_refuses_a_holder_that_does_not_serve(zelvane_command, data):
    data.mkdir()
    holder = subprocess.Popen(["flock", str(data / "zelvane.lock"), "sleep", "30"])
    try:
        (data / "zelvane.endpoint").write_text(json.dumps({"version": 1, "pid": holder.pid, "started_unix": 0}))
        time.sleep(0.2)
        stop = run(zelvane_command, "stop", data=data)
        assert stop.returncode == 1
        assert stop.stderr == f"zelvane: process {holder.pid} owns {data} but is not a daemon, so there is " \
                              "nothing to stop.\nIt will release the directory when it exits.\n"
    finally:
        holder.kill()
        holder.wait()


def test_watch_follows_events_across_a_restart(zelvane_command, data):
    first = Daemon(zelvane_command, data)
    watch = subprocess.Popen([zelvane_command, "--json", "watch", "--count", "2", "--data-dir", str(data)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    second = None
    try:
        assert json.loads(watch.stdout.readline())["kind"] == "hello"
        connect_agent(first, "agent-one")
        assert json.loads(watch.stdout.readline())["kind"] == "connected"
        assert run(zelvane_command, "stop", data=data).returncode == 0
        first.proc.wait(timeout=10)
        second = Daemon(zelvane_command, data)
        assert json.loads(watch.stdout.readline())["kind"] == "hello"
        connect_agent(second, "agent-two")
        out, err = watch.communicate(timeout=30)
    finally:
        watch.kill()
        if second:
            run(zelvane_command, "stop", data=data)
    assert watch.returncode == 0, err
    last = json.loads(out)
    assert (last["kind"], last["client"]) == ("connected", "agent-two")
    assert "zelvane: the daemon stopped; waiting for another to start\n" in err


def test_watch_ends_quietly_when_its_reader_goes(zelvane_command, data):
    daemon = Daemon(zelvane_command, data)
    watch = subprocess.Popen([zelvane_command, "watch", "--data-dir", str(data)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert watch.stdout.readline().startswith(b"* daemon connected 127.0.0.1:")
        watch.stdout.close()  # the reader goes, as `| head -1` would
        connect_agent(daemon, "agent")  # the next line meets the closed pipe
        assert watch.wait(timeout=20) == 0
        assert watch.stderr.read() == b""
    finally:
        watch.kill()


def test_watch_without_a_daemon_waits_and_starts_none(zelvane_command, data):
    watch = subprocess.Popen([zelvane_command, "watch", "--data-dir", str(data)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(1.0)
    watch.terminate()
    _, err = watch.communicate(timeout=10)
    assert err == f"zelvane: no daemon is running for {data}; waiting for one to start " \
                  "(a client's first tool call starts it)\n"
    assert not (data / "zelvane.endpoint").exists()
