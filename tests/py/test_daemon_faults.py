"""A real daemon under the faults a hostile local process, a full disk and a
careless caller bring: refused requests that must not keep it awake, paths
and methods it does not serve, closed standard descriptors, a held directory
whose endpoint is gone or only readable, a full disk at start. Every test
stops what it started."""
import contextlib
import http.client
import json
import os
import subprocess
import time

import pytest

from test_daemon import INITIALIZE, Daemon, start_daemon  # noqa: F401 (fixture)


def run(zelvane_command, *args, data, timeout=60, **kw):
    return subprocess.run([zelvane_command, *args, "--data-dir", str(data)], capture_output=True, text=True,
                          timeout=timeout, **kw)


def cli_put(key, value):
    return {"branch": "main", "command": {"Put": {
        "key": key, "value": value, "importance": None, "embedding": None, "ttl_commits": None, "meta": [],
        "sources": [], "source_hashes": None, "allow_secret": None}}, "namespace": None}


@contextlib.contextmanager
def mounted(target, *how):
    """`mount *how target` for the test's length; skips the test where this machine allows no mount."""
    made = subprocess.run(["mount", *how, str(target)], capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip(f"cannot mount here: {made.stderr.strip()}")
    try:
        yield target
    finally:
        subprocess.run(["umount", "-l", str(target)], capture_output=True)


def test_requests_without_the_token_do_not_keep_the_daemon_awake(zelvane_command, tmp_path):
    d = Daemon(zelvane_command, tmp_path / "data", "--idle-timeout", "2")
    try:
        deadline = time.monotonic() + 30
        while d.proc.poll() is None and time.monotonic() < deadline:
            with contextlib.suppress(OSError):
                d.request("POST", "/cli", cli_put("k", "v"), token=None)
            time.sleep(0.2)
        assert d.proc.poll() == 0, "the daemon stayed awake for strangers"
        assert d.stderr().endswith("zelvane: daemon stopped (Idle)\n")
    finally:
        d.stop()


def test_unknown_paths_get_404_and_cli_takes_only_post(start_daemon):
    d = start_daemon()
    for method in ("GET", "TRACE", "PUT", "DELETE"):
        status, _, body = d.request(method, "/cli", cli_put("smuggled", method))
        assert (status, body) == (405, b"cli takes POST\n"), method
    for path in ("/nope", "/cli/", "/CLI", "/mcp/x", "/shutdownx"):
        status, _, body = d.request("POST", path, {"jsonrpc": "2.0", "id": 1, "method": "ping"})
        assert (status, body) == (404, b"this Zelvane daemon has nothing at that path\n"), path
    status, _, body = d.request("POST", "/cli", {"branch": "main", "command": {"Get": {"key": "smuggled"}},
                                                 "namespace": None})
    assert status != 200 or (json.loads(body).get("json") or {}).get("value") is None, body
    assert d.request("POST", "/cli", cli_put("posted", "yes"))[0] == 200
    assert d.proc.poll() is None


def test_a_stranger_gets_one_answer_per_connection(start_daemon):
    d = start_daemon()
    two = (f"GET /cli HTTP/1.1\r\nHost: 127.0.0.1:{d.port}\r\n\r\n" * 2).encode()
    answer = d.raw(two)
    assert answer.count(b"HTTP/1.1 401") == 1


def test_closed_standard_descriptors_are_opened_on_dev_null(zelvane_command, tmp_path):
    # The agent's side closed before the proxy started: it ends instead of hanging.
    ended = subprocess.run([zelvane_command, "mcp", "--ephemeral"], preexec_fn=lambda: os.close(0),
                           capture_output=True, timeout=30)
    assert ended.returncode == 1
    assert ended.stderr.endswith(b"the input ended before an `initialize` request arrived\n"), ended.stderr
    data = tmp_path / "data"
    log = open(tmp_path / "serve.log", "wb")

    def close_in_and_out():
        os.close(0)
        os.close(1)

    proc = subprocess.Popen([zelvane_command, "serve", "--data-dir", str(data), "--idle-timeout", "0"],
                            stdin=None, stdout=None, stderr=log, preexec_fn=close_in_and_out)
    try:
        deadline = time.monotonic() + 20
        while not (data / "zelvane.endpoint").exists() or not json.loads(
                (data / "zelvane.endpoint").read_text() or "{}").get("port"):
            assert proc.poll() is None and time.monotonic() < deadline
            time.sleep(0.05)
        assert os.readlink(f"/proc/{proc.pid}/fd/0") == "/dev/null"
        assert os.readlink(f"/proc/{proc.pid}/fd/1") == "/dev/null"
    finally:
        subprocess.run([zelvane_command, "stop", "--data-dir", str(data)], capture_output=True, timeout=30)
        proc.wait(timeout=20)
        log.close()


def test_stop_and_put_name_the_holder_whose_endpoint_is_gone(start_daemon, zelvane_command, tmp_path):
    d = start_daemon()
    (d.data / "zelvane.endpoint").unlink()
    stop = run(zelvane_command, "stop", data=d.data)
    assert stop.returncode == 1
    assert stop.stderr == (f"zelvane: process {d.proc.pid} holds {d.data}, but its endpoint file cannot be read, "
                           "so it cannot be asked to stop.\nStop that process yourself, or wait for it to exit.\n")
    put = run(zelvane_command, "put", "k", "v", data=d.data)
    assert put.returncode == 1
    assert f"(process {d.proc.pid} holds the directory, but its endpoint file cannot be read)" in put.stderr
    assert d.proc.poll() is None


def test_stop_reaches_a_daemon_whose_directory_only_reads(start_daemon, zelvane_command, tmp_path):
    d = start_daemon()
    view = tmp_path / "view"
    view.mkdir()
    with mounted(view, "--bind", str(d.data)):
        assert subprocess.run(["mount", "-o", "remount,bind,ro", str(view)]).returncode == 0
        stop = run(zelvane_command, "stop", data=view)
        assert (stop.returncode, stop.stdout) == (0, f"stopped the daemon (process {d.proc.pid}) on {view}\n"), \
            stop.stderr
        assert d.proc.wait(timeout=20) == 0


def test_a_full_disk_at_start_leaves_no_temporary_endpoint(zelvane_command, tmp_path):
    disk = tmp_path / "disk"
    disk.mkdir()
    with mounted(disk, "-t", "tmpfs", "-o", "size=256k", "tmpfs"):
        data = disk / "data"
        data.mkdir()
        (data / "zelvane.lock").touch()
        subprocess.run(["dd", "if=/dev/zero", f"of={disk / 'fill'}", "bs=4k"], capture_output=True)
        started = run(zelvane_command, "serve", "--idle-timeout", "0", data=data, timeout=30)
        assert started.returncode == 1
        assert "zelvane.endpoint.tmp: No space left on device" in started.stderr, started.stderr
        assert sorted(p.name for p in data.iterdir()) == ["zelvane.lock"]


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


HOLDER = """
import socket, sys, time
held = []
for _ in range(int(sys.argv[2])):
    s = socket.socket()
    s.connect(("127.0.0.1", int(sys.argv[1])))
    held.append(s)
print("holding", flush=True)
time.sleep(120)
"""


def hold_connections(port, count):
    """Another local user (nobody, where this machine allows it) holding `count` idle connections."""
    command = ["/usr/bin/python3", "-c", HOLDER, str(port), str(count)]
    if os.geteuid() == 0 and subprocess.run(["runuser", "-u", "nobody", "--", "true"]).returncode == 0:
        command = ["runuser", "-u", "nobody", "--", *command]
    holder = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    assert holder.stdout.readline() == "holding\n"
    return holder


def limit_files(count):
    def limit():
        import resource
        resource.setrlimit(resource.RLIMIT_NOFILE, (count, count))
    return limit


def test_a_full_descriptor_table_neither_spins_nor_stops_serving(zelvane_command, tmp_path):
    d = Daemon(zelvane_command, tmp_path / "data", "--idle-timeout", "0", preexec_fn=limit_files(256))
    holder = hold_connections(d.port, 300)
    try:
        time.sleep(0.5)  # the daemon takes in what it can
        before = cpu_seconds(d.proc.pid)
        time.sleep(2)
        assert cpu_seconds(d.proc.pid) - before < 1.0, "the accept loop spins"
        put = run(zelvane_command, "put", "k", "served", data=d.data, timeout=60)
        assert put.returncode == 0, put.stderr
        assert d.request("POST", "/cli", {"branch": "main", "command": {"Get": {"key": "k"}},
                                          "namespace": None})[0] == 200
    finally:
        holder.kill()
        holder.wait()
        d.stop()


def fake_daemon(tmp_path):
    """A launch command whose daemon says one line on its standard error and exits 3."""
    program = tmp_path / "fake zelvane"
    program.write_text("#!/bin/sh\necho 'this daemon refuses' >&2\nexit 3\n")
    program.chmod(0o755)
    return dict(os.environ, ZELVANE_LAUNCH=json.dumps([str(program)]), ZELVANE_SPAWN_VIA="[]")


@pytest.mark.parametrize("shape", ["file", "dangling link"])
def test_a_data_dir_that_is_no_directory_is_named_before_anything_starts(zelvane_command, tmp_path, shape):
    data = tmp_path / "data"
    if shape == "file":
        data.write_text("not a directory")
        expected = f"zelvane: cannot start the Zelvane daemon: {data} is not a directory\n"
    else:
        data.symlink_to(tmp_path / "gone")
        expected = (f"zelvane: cannot start the Zelvane daemon: {data} is a symbolic link to {tmp_path / 'gone'}, "
                    "which does not exist\n")
    put = run(zelvane_command, "put", "k", "v", data=data)
    assert put.returncode == 1
    assert put.stderr.endswith(expected), put.stderr


def test_a_read_only_data_dir_is_named_and_an_old_log_is_not_quoted(zelvane_command, tmp_path):
    data = tmp_path / "data"
    data.mkdir()
    (data / "zelvane-daemon.log").write_text("a line from a run long ago\n")
    with mounted(data, "--bind", str(data)):
        assert subprocess.run(["mount", "-o", "remount,bind,ro", str(data)]).returncode == 0
        put = run(zelvane_command, "put", "k", "v", data=data)
    assert put.returncode == 1
    assert put.stderr.endswith(f"zelvane: cannot start the Zelvane daemon: cannot write in the data directory {data}: "
                               "Read-only file system\n"), put.stderr
    assert "long ago" not in put.stderr


def test_each_start_appends_to_the_log_and_quotes_only_its_own_lines(zelvane_command, tmp_path):
    data = tmp_path / "data"
    for value in ("one", "two"):
        put = run(zelvane_command, "put", "k", value, data=data)
        assert put.returncode == 0, put.stderr
        stop = run(zelvane_command, "stop", data=data)
        assert stop.returncode == 0, stop.stderr
    log = (data / "zelvane-daemon.log").read_text()
    assert log.count("zelvane: starting the daemon: ") == 2, log
    assert log.count("zelvane: daemon stopped (Asked)") == 2, log
    failed = run(zelvane_command, "put", "k", "three", data=data, env=fake_daemon(tmp_path))
    assert failed.returncode == 1
    assert "which ends:\n      zelvane: starting the daemon: " in failed.stderr
    assert "\n      this daemon refuses\n" in failed.stderr
    assert "daemon stopped" not in failed.stderr


def test_a_log_that_cannot_be_opened_still_shows_the_daemons_own_words(zelvane_command, tmp_path):
    data = tmp_path / "data"
    (data / "zelvane-daemon.log").mkdir(parents=True)
    failed = run(zelvane_command, "put", "k", "v", data=data, env=fake_daemon(tmp_path))
    assert failed.returncode == 1
    assert (f"  {data / 'zelvane-daemon.log'} could not be opened (Is a directory); its standard error ends:\n"
            "      this daemon refuses\n") in failed.stderr, failed.stderr


MAX_SESSIONS = 4096


def test_live_mcp_sessions_are_capped_and_the_least_recently_used_goes(start_daemon):
    d = start_daemon()
    conn = http.client.HTTPConnection("127.0.0.1", d.port, timeout=30)
    headers = {"Authorization": f"Bearer {d.token}", "Content-Type": "application/json",
               "Accept": "application/json, text/event-stream"}

    def post(message, session=None):
        conn.request("POST", "/mcp", json.dumps(message), headers=dict(headers, **(
            {"Mcp-Session-Id": session} if session else {})))
        res = conn.getresponse()
        res.read()
        return res.status, res.getheader("Mcp-Session-Id")

    def ping(session):
        return post({"jsonrpc": "2.0", "id": 2, "method": "ping"}, session)[0]

    sessions = [post(INITIALIZE)[1] for _ in range(MAX_SESSIONS)]
    assert ping(sessions[0]) == 200  # the first is now the most recently used
    newest = post(INITIALIZE)[1]
    assert ping(newest) == 200
    assert ping(sessions[1]) == 404
    assert ping(sessions[0]) == 200
    assert ping(sessions[2]) == 200
    conn.close()


def peak_memory_mib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024
    raise AssertionError("no VmHWM")


@pytest.mark.skipif(bool(os.environ.get("ZELVANE_SANITIZED")), reason="the sanitizers' own memory dwarfs the bound")
def test_large_mcp_bodies_of_tiny_values_stay_small_once_read(start_daemon):
    d = start_daemon()
    tiny = b'{"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":[' + b"[]," * 1_390_000 + b'[]]}}'
    assert len(tiny) < 4 << 20
    before = peak_memory_mib(d.proc.pid)

    def send(_):
        return d.request("POST", "/mcp", tiny, headers={"Content-Type": "application/json",
                                                         "Accept": "application/json, text/event-stream"})

    import concurrent.futures
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        answers = list(pool.map(send, range(8)))
    for status, _, body in answers:
        assert status == 400 and b"too many values" in body, body[:200]
    assert peak_memory_mib(d.proc.pid) - before < 300
    assert d.proc.poll() is None


MAX_VALUE = 4 << 20


def proxy_get(zelvane_command, data, key):
    """zelvane_get through the stdio proxy of the data directory: the tool result."""
    lines = [{"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {
                 "protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "pytest", "version": "1"}}},
             {"jsonrpc": "2.0", "method": "notifications/initialized"},
             {"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": "zelvane_get",
                                                                           "arguments": {"key": key}}}]
    proc = subprocess.Popen([zelvane_command, "mcp", "--data-dir", str(data)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for line in lines:
        proc.stdin.write(json.dumps(line).encode() + b"\n")
    proc.stdin.flush()
    answer = None
    for line in proc.stdout:
        message = json.loads(line)
        if message.get("id") == 2:
            answer = message
            break
    proc.stdin.close()
    proc.wait(timeout=30)
    proc.stdout.close()
    proc.stderr.close()
    return answer


def test_every_value_a_write_accepts_reads_back_and_a_larger_one_is_refused(start_daemon, zelvane_command):
    d = start_daemon()
    largest = "a" * MAX_VALUE
    status, _, body = d.request("POST", "/cli", cli_put("largest", largest))
    assert status == 200, body[:300]
    status, _, body = d.request("POST", "/cli", cli_put("larger", largest + "a"))
    assert status == 422
    assert json.loads(body)["error"].startswith(f"the value is {MAX_VALUE + 1} bytes, more than the {MAX_VALUE} bytes")
    # The value that grows most as JSON, as large as a write's body lets it be.
    worst = "\x01" * ((16 << 20) // 6 - 200)
    status, _, body = d.request("POST", "/cli", cli_put("worst", worst))
    assert status == 200, body[:300]
    for key, value in (("largest", largest), ("worst", worst)):
        got = run(zelvane_command, "get", key, data=d.data)
        assert got.returncode == 0, got.stderr
        answer = proxy_get(zelvane_command, d.data, key)
        assert "result" in answer, answer.get("error")
        assert answer["result"]["structuredContent"]["value"] == value
    assert len(run(zelvane_command, "--json", "get", "largest", data=d.data).stdout) > MAX_VALUE


def test_a_listing_over_the_answer_cap_says_how_to_ask_for_less(start_daemon, zelvane_command):
    d = start_daemon()
    for i in range(9):
        assert d.request("POST", "/cli", cli_put(f"big:{i}", chr(97 + i) * MAX_VALUE))[0] == 200
    listed = run(zelvane_command, "ls", data=d.data)
    assert listed.returncode == 1
    assert listed.stderr.endswith("the answer is larger than 64 MiB; ask for less at once (`--limit`, a narrower "
                                  "prefix)\n"), listed.stderr
    assert "cannot reach" not in listed.stderr
    assert run(zelvane_command, "ls", "--limit", "2", data=d.data).returncode == 0
