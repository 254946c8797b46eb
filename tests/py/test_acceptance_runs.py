"""A task's acceptance command ends with the command that runs it: after
Ctrl-C on `zelvane task done`, and when the agent's client closes the stdio
server during a run, nothing of the command's process group is left. The
command sees no descriptor of the caller's but its standard three, whether
`zelvane task done` runs it beside a daemon or the stdio proxy does."""
import json
import os
import pathlib
import signal
import subprocess
import time

import pytest

from test_daemon_on_demand_cli import data  # noqa: F401 (a fixture)
from test_daemon_road import project  # noqa: F401 (a fixture)

SLOW = "echo $$ > group.txt; sleep 600; touch finished.txt"


def plan(project, accept):
    (project / "zelvane-plan.toml").write_text(
        '[[task]]\nid = "t"\ntitle = "T"\naccept = %s\ntimeout_seconds = 900\n' % json.dumps(accept))


@pytest.fixture
def env(tmp_path):
    values = {k: v for k, v in os.environ.items() if not k.startswith("ZELVANE_")}
    policy = tmp_path / "policy.toml"
    policy.write_text("")
    values["ZELVANE_POLICY_FILE"] = str(policy)
    values["ZELVANE_NAMESPACE"] = "shop"
    values["ZELVANE_FORBID_PER_USER_DATA_DIR"] = "1"
    return values


def wait_for(path, proc, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists() and path.read_text().strip():
            return path.read_text().strip()
        assert proc.poll() is None, proc.communicate()
        time.sleep(0.05)
    raise AssertionError(f"{path} never appeared")


def live_members(group):
    """Processes of the group that are alive (not zombies waiting for init)."""
    members = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[2]) == group and fields[0] != "Z":
            members.append(int(entry.name))
    return members


def assert_group_gone(group):
    deadline = time.monotonic() + 10
    while live_members(group) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert live_members(group) == []


def zelvane_json(zelvane_command, project, data, env):
    def zv(*args, **extra):
        done = subprocess.run([zelvane_command, "--json", *args, "--data-dir", str(data)], capture_output=True,
                              cwd=project, env={**env, **extra}, timeout=120)
        assert done.returncode == 0, (args, done.stderr)
        return json.loads(done.stdout)
    return zv


def start_slow_task_done(zelvane_command, project, data, env):
    """`zelvane task done` of a claimed task whose acceptance command sleeps, started."""
    plan(project, SLOW)
    zv = zelvane_json(zelvane_command, project, data, env)
    zv("plan", "write")
    zv("task", "claim", "t")
    return subprocess.Popen([zelvane_command, "task", "done", "t", "--data-dir", str(data)], cwd=project, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGHUP], ids=["ctrl-c", "terminal-closed"])
def test_ctrl_c_on_task_done_ends_the_acceptance_group(zelvane_command, project, data, env, sig):
    proc = start_slow_task_done(zelvane_command, project, data, env)
    try:
        group = int(wait_for(project / "group.txt", proc))
        proc.send_signal(sig)
        proc.communicate(timeout=30)
        # The command ends as the signal ends it, and takes its acceptance run along.
        assert proc.returncode == -sig
        assert_group_gone(group)
        assert not (project / "finished.txt").exists()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_task_done_killed_outright_takes_its_acceptance_shell_along(zelvane_command, project, data, env):
    # The shell dies with the command that started it, so what it would run
    # next never runs.
    proc = start_slow_task_done(zelvane_command, project, data, env)
    group = None
    try:
        group = int(wait_for(project / "group.txt", proc))
        proc.kill()
        proc.communicate(timeout=30)
        deadline = time.monotonic() + 10
        while group in live_members(group) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert group not in live_members(group)
        assert not (project / "finished.txt").exists()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        if group is not None:
            try:
                os.killpg(group, signal.SIGKILL)
            except ProcessLookupError:
                pass


def rpc(proc, message):
    proc.stdin.write((json.dumps(message) + "\n").encode())
    proc.stdin.flush()


def call(proc, n, arguments):
    """Sends one task call and waits for its answer (calls are served concurrently)."""
    rpc(proc, {"jsonrpc": "2.0", "id": n, "method": "tools/call",
               "params": {"name": "zelvane_task", "arguments": arguments}})
    while True:
        line = proc.stdout.readline()
        assert line, proc.stderr.read()
        answer = json.loads(line)
        if answer.get("id") == n:
            assert "error" not in answer and not answer["result"].get("isError"), answer
            return answer


def open_session(proc):
    rpc(proc, {"jsonrpc": "2.0", "id": 1, "method": "initialize",
               "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                          "clientInfo": {"name": "test", "version": "1"}}})
    rpc(proc, {"jsonrpc": "2.0", "method": "notifications/initialized"})


def test_closing_the_stdio_server_ends_the_acceptance_group(zelvane_command, project, env):
    plan(project, SLOW)
    proc = subprocess.Popen([zelvane_command, "mcp", "--ephemeral"], cwd=project, env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        open_session(proc)
        call(proc, 2, {"action": "plan", "tasks": [{"id": "t", "title": "T", "accept": SLOW, "timeout_seconds": 900}],
                       "plan_file": "zelvane-plan.toml"})
        call(proc, 3, {"action": "claim", "id": "t"})
        rpc(proc, {"jsonrpc": "2.0", "id": 4, "method": "tools/call",
                   "params": {"name": "zelvane_task", "arguments": {"action": "done", "id": "t"}}})
        group = int(wait_for(project / "group.txt", proc))
        started = time.monotonic()
        proc.stdin.close()
        proc.wait(timeout=30)
        assert time.monotonic() - started < 20  # not the ten minutes the command would take
        assert_group_gone(group)
        assert not (project / "finished.txt").exists()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_an_acceptance_command_sees_only_its_standard_descriptors(zelvane_command, project, data, env):
    # Through the daemon: the command line and the proxy each run it with a
    # connection to the daemon open. `ls` lists its own descriptors: the three
    # it inherits and the one it reads the folder through.
    accept = "ls /proc/self/fd | cat > fds-$ZELVANE_TEST_ROAD.txt"
    (project / "zelvane-plan.toml").write_text(
        '[[task]]\nid = "t"\ntitle = "T"\naccept = %s\n\n[[task]]\nid = "u"\ntitle = "U"\naccept = %s\n'
        % (json.dumps(accept), json.dumps(accept)))
    zv = zelvane_json(zelvane_command, project, data, env)
    zv("plan", "write")
    zv("task", "claim", "t")
    zv("task", "done", "t", ZELVANE_TEST_ROAD="cli")
    assert (project / "fds-cli.txt").read_text().split() == ["0", "1", "2", "3"]

    proc = subprocess.Popen([zelvane_command, "mcp", "--data-dir", str(data)], cwd=project,
                            env={**env, "ZELVANE_TEST_ROAD": "proxy"}, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        open_session(proc)
        call(proc, 2, {"action": "claim", "id": "u"})
        call(proc, 3, {"action": "done", "id": "u"})
        proc.stdin.close()
        proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert (project / "fds-proxy.txt").read_text().split() == ["0", "1", "2", "3"]
