"""A real daemon (`zelvane serve`) in a temporary data directory, spoken to
over 127.0.0.1 as its clients would: its routes, statuses, headers and token
checks, what it does with bad requests, its sidecar file and its files'
modes. Every test stops the daemon it started."""
import contextlib
import http.client
import json
import os
import pathlib
import signal
import socket
import stat
import subprocess
import time

import pytest

from build_version import VERSION


class Daemon:
    def __init__(self, command, data, *args, env=None, **popen):
        self.data = pathlib.Path(data)
        self.log = open(self.data.parent / f"{self.data.name}-daemon.log", "w+b")
        self.proc = subprocess.Popen([command, "serve", "--data-dir", str(data), *args],
                                     stdout=subprocess.PIPE, stderr=self.log, env=env, **popen)
        self.endpoint = self._wait_for_endpoint()
        self.port = self.endpoint["port"]
        self.token = self.endpoint["token"]
        self.read_token = self.endpoint["read_token"]

    def _wait_for_endpoint(self):
        path = self.data / "zelvane.endpoint"
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError(f"the daemon exited with {self.proc.returncode}: {self.stderr()}")
            with contextlib.suppress(FileNotFoundError, ValueError):
                endpoint = json.loads(path.read_text())
                if endpoint.get("port") and endpoint.get("pid") == self.proc.pid:
                    return endpoint
            time.sleep(0.02)
        raise AssertionError("the daemon published no port")

    def wait_for_stderr(self, text, seconds=20):
        deadline = time.monotonic() + seconds
        while text not in self.stderr() and time.monotonic() < deadline:
            time.sleep(0.02)
        return self.stderr()

    def stderr(self):
        self.log.seek(0)
        return self.log.read().decode()

    def request(self, method, path, body=None, token="full", headers=None, host=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        all_headers = {} if headers is None else dict(headers)
        if token == "full":
            all_headers["Authorization"] = f"Bearer {self.token}"
        elif token == "read":
            all_headers["Authorization"] = f"Bearer {self.read_token}"
        elif token is not None:
            all_headers["Authorization"] = token
        if host is not None:
            conn.putrequest(method, path, skip_host=True)
            conn.putheader("Host", host)
        else:
            conn.putrequest(method, path)
        if body is not None and not isinstance(body, (str, bytes)):
            body = json.dumps(body).encode()
        if isinstance(body, str):
            body = body.encode()
        for k, v in all_headers.items():
            conn.putheader(k, v)
        conn.putheader("Content-Length", str(len(body or b"")))
        conn.endheaders(body)
        res = conn.getresponse()
        data = res.read()
        conn.close()
        return res.status, dict((k.lower(), v) for k, v in res.getheaders()), data

    def raw(self, data, read_until_close=True, timeout=10):
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
            s.sendall(data)
            chunks = []
            with contextlib.suppress(socket.timeout):
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    chunks.append(chunk)
                    if not read_until_close:
                        break
            return b"".join(chunks)

    def stop(self):
        if self.proc.poll() is None:
            with contextlib.suppress(Exception):
                self.request("POST", "/shutdown")
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.log.close()


@pytest.fixture
def start_daemon(zelvane_command, tmp_path):
    started = []

    def start(*args, data=None, env=None):
        d = Daemon(zelvane_command, data or tmp_path / "data", "--idle-timeout", "0", *args, env=env)
        started.append(d)
        return d

    yield start
    for d in started:
        d.stop()


@pytest.fixture
def daemon(start_daemon):
    return start_daemon()


def host(d):
    return f"127.0.0.1:{d.port}"


def test_stop_through_shutdown_prints_the_stop_line_and_removes_the_endpoint(daemon):
    status, headers, body = daemon.request("GET", "/shutdown")
    assert (status, body) == (200, b"stopping\n")
    assert headers["content-type"] == "text/plain; charset=utf-8"
    assert daemon.proc.wait(timeout=20) == 0
    assert daemon.proc.stdout.read() == b""
    err = daemon.stderr()
    assert err.startswith(f"zelvane: data directory {daemon.data}")
    assert err.endswith("zelvane: daemon stopped (Asked)\n")
    assert not (daemon.data / "zelvane.endpoint").exists()


def test_the_files_that_hold_tokens_are_private(zelvane_command, tmp_path):
    data = tmp_path / "data"
    d = Daemon(zelvane_command, data, "--idle-timeout", "0")
    try:
        assert stat.S_IMODE(data.stat().st_mode) == 0o700
        assert stat.S_IMODE((data / "zelvane.endpoint").stat().st_mode) == 0o600
        assert len(d.token) == 64 and set(d.token) <= set("0123456789abcdef")
        assert d.token != d.read_token
        assert d.token not in d.stderr()
    finally:
        d.stop()
    # A restart rewrites the endpoint file with the same modes.
    d = Daemon(zelvane_command, data, "--idle-timeout", "0")
    try:
        assert stat.S_IMODE(data.stat().st_mode) == 0o700
        assert stat.S_IMODE((data / "zelvane.endpoint").stat().st_mode) == 0o600
    finally:
        d.stop()


def test_serve_refuses_ephemeral(zelvane_command):
    done = subprocess.run([zelvane_command, "--ephemeral", "serve"], capture_output=True, text=True, timeout=30)
    assert done.returncode == 1 and done.stdout == ""
    assert done.stderr == ("zelvane: `zelvane serve --ephemeral` would be a daemon with nothing to share. Drop "
                           "--ephemeral, or use `zelvane mcp --ephemeral` for a private, in-memory session.\n")


def test_a_second_serve_on_the_directory_is_refused(daemon, zelvane_command):
    done = subprocess.run([zelvane_command, "serve", "--data-dir", str(daemon.data)],
                          capture_output=True, text=True, timeout=30)
    assert done.returncode == 1
    assert done.stderr == (f"zelvane: this data directory is in use by process {daemon.proc.pid}, serving on "
                           f"127.0.0.1:{daemon.port}.\nOnly one process can write to a Zelvane data directory at a "
                           "time.\n")
    assert daemon.request("POST", "/cli", {})[0] == 400  # the first one serves on


def test_the_lock_is_held_while_serving_and_free_after_a_kill(start_daemon, zelvane_command):
    d = start_daemon()
    lock = d.data / "zelvane.lock"
    held = subprocess.run(["flock", "-n", str(lock), "true"], timeout=10)
    assert held.returncode == 1
    d.proc.kill()
    d.proc.wait()
    assert subprocess.run(["flock", "-n", str(lock), "true"], timeout=10).returncode == 0
    again = start_daemon()  # the stale endpoint file is replaced
    assert again.port and again.endpoint["pid"] == again.proc.pid


def test_a_port_in_use_fails_without_a_stop_line(daemon, zelvane_command, tmp_path):
    done = subprocess.run([zelvane_command, "serve", "--data-dir", str(tmp_path / "other"), "--port",
                           str(daemon.port)], capture_output=True, text=True, timeout=30)
    assert done.returncode == 1
    assert f"zelvane: cannot listen on 127.0.0.1:{daemon.port}: " in done.stderr
    assert "daemon stopped" not in done.stderr
    assert not (tmp_path / "other" / "zelvane.endpoint").exists()


def test_idle_daemon_stops_by_itself(start_daemon, zelvane_command, tmp_path):
    d = Daemon(zelvane_command, tmp_path / "idle", "--idle-timeout", "1")
    try:
        assert d.proc.wait(timeout=20) == 0
        assert d.stderr().endswith("zelvane: daemon stopped (Idle)\n")
    finally:
        d.stop()


def test_sigterm_stops_in_order(daemon):
    daemon.proc.send_signal(signal.SIGTERM)
    assert daemon.proc.wait(timeout=20) == 0
    assert daemon.stderr().endswith("zelvane: daemon stopped (Asked)\n")


def test_refusals_in_plain_text(daemon):
    cases = [
        # (method, path, token, host, status, body)
        ("POST", "/cli", "full", "[::1]:{port}", 403, b"this Zelvane daemon answers only to 127.0.0.1\n"),
        ("POST", "/cli", "full", "127.0.0.1", 403, b"this Zelvane daemon answers only to 127.0.0.1\n"),
        ("POST", "/cli", None, None, 401, b"this Zelvane daemon needs the token from its endpoint file\n"),
        ("POST", "/cli", "read", None, 401, b"this token only reads; the daemon's own token is needed here\n"),
        ("POST", "/mcp", "read", None, 401, b"this token only reads; the daemon's own token is needed here\n"),
        ("GET", "/brain/summary", None, None, 401, b"this Zelvane daemon needs the token from its endpoint file\n"),
        ("GET", "/brain/nope", "read", None, 404, b"no such route\n"),
        ("POST", "/brain/nope", "read", None, 404, b"no such route\n"),
        ("POST", "/brain/summary", "read", None, 405, b"the Brain only answers GET: nothing here changes memory\n"),
        ("DELETE", "/brain/summary", "full", None, 405, b"the Brain only answers GET: nothing here changes memory\n"),
        ("POST", "/brain", None, None, 405, b"the Brain only answers GET\n"),
        ("HEAD", "/brain/app.css", None, None, 405, b""),
        ("GET", "/autopilot", "full", None, 405, b"autopilot takes POST\n"),
    ]
    for method, path, token, host_value, status, body in cases:
        host_value = host_value.format(port=daemon.port) if host_value else None
        got = daemon.request(method, path, token=token, host=host_value)
        assert (got[0], got[2]) == (status, body), (method, path, token, host_value)
        assert got[1]["content-type"] == "text/plain; charset=utf-8"


def test_bearer_spelling_and_host_spelling(daemon):
    # (White space after a header's value is not part of it in HTTP/1.1: the
    # parser drops it before the router sees the token.)
    for authorization in [f"bearer {daemon.token}", f"Bearer  {daemon.token}", f"Bearer {daemon.token} x",
                          f"Bearer {daemon.token[:-1]}", f"Bearer {daemon.read_token}x", "Bearer", ""]:
        assert daemon.request("POST", "/cli", {}, token=authorization)[0] == 401, authorization
    assert daemon.request("POST", "/cli", "x", host=f"LOCALHOST:{daemon.port}")[0] == 400
    assert daemon.request("POST", "/cli", "x", host=f"  127.0.0.1:{daemon.port} ")[0] == 400


def test_brain_answers_carry_the_security_headers(daemon):
    status, headers, body = daemon.request("GET", "/brain/summary?x=1", token="read")
    assert status == 200
    assert json.loads(body)["read_only"] is True
    assert headers["content-security-policy"].startswith("default-src 'none'; script-src 'self'")
    assert headers["x-content-type-options"] == "nosniff"
    assert headers["referrer-policy"] == "no-referrer"
    assert headers["cache-control"] == "no-store"
    assert daemon.request("GET", "/brain/nope", token="read")[1]["x-content-type-options"] == "nosniff"


def test_cli_refusals(daemon):
    status, headers, body = daemon.request("POST", "/cli", "not json")
    assert status == 400 and headers["content-type"] == "application/json"
    assert json.loads(body)["error"].startswith("the request did not parse: ")
    status, _, body = daemon.request("POST", "/cli", {"branch": "main", "command": "Stop"})
    assert status == 400
    assert json.loads(body) == {"error": "`zelvane stop` is not an operation on the store"}
    status, _, body = daemon.request("POST", "/cli", {"branch": "main", "command": {"Run": {"script": "x"}}})
    assert json.loads(body) == {"error": "`zelvane run` is not an operation on the store"}
    deep = "[" * 10000 + "]" * 10000
    for text in ['{"branch":"main","command":' + deep + "}",
                 '{"branch":"main","command":{"Put":' + deep + "}}",
                 '{"branch":"main","x":' + deep + ',"command":"Branches"}']:
        status, _, body = daemon.request("POST", "/cli", text)
        assert status < 500 and "error" in json.loads(body)
    status, _, body = daemon.request("POST", "/cli", b'{"branch":"\xff\xfe","command":"Branches"}')
    assert status == 400 and json.loads(body)["error"].startswith("the request did not parse: ")


def test_report_records_what_counts(daemon):
    status, headers, body = daemon.request("POST", "/report", {
        "client": "agent", "namespace": "web",
        "facts": [["a", "fresh"], ["b", "perhaps"], "c", ["d"]]})
    assert (status, json.loads(body)) == (200, {"recorded": 1})
    assert headers["content-type"] == "application/json"
    many = {"facts": [[f"k{i}", "stale"] for i in range(1500)]}
    assert json.loads(daemon.request("POST", "/report", many)[2]) == {"recorded": 1000}
    for value in ([], 5):
        assert json.loads(daemon.request("POST", "/report", value)[2]) == {"recorded": 0}
    status, headers, body = daemon.request("POST", "/report", "nope")
    assert (status, body, headers["content-type"]) == (400, b"the report did not parse\n",
                                                       "text/plain; charset=utf-8")
    # The sidecar file holds it after the stop.
    daemon.stop()
    saved = json.loads((daemon.data / "zelvane-sidecar.json").read_text())
    assert list(saved)[:2] == ["version", "stats"] and saved["version"] == 1
    assert saved["fresh"]["web"] == ["a"]
    assert saved["stats"]["web"]["agent"]["facts_fresh"] == 1
    assert len(saved["stale"]["default"]) == 1000


def test_autopilot_route(daemon):
    status, _, body = daemon.request("POST", "/autopilot", "{")
    assert status == 400 and json.loads(body)["error"].startswith("the request did not parse: ")
    status, _, body = daemon.request("POST", "/autopilot", {"action": "follow"})
    assert (status, json.loads(body)) == (400, {"error": "the request needs `namespace`"})
    follow = {"action": "follow", "session": "nobody", "namespace": "web", "repo": "/r/.git", "worktree": "/r/.git"}
    status, _, body = daemon.request("POST", "/autopilot", follow)
    assert (status, json.loads(body)) == (404, {"error": "no such session"})
    status, _, body = daemon.request("POST", "/autopilot", {"action": "status"})
    assert (status, json.loads(body)) == (200, {"namespace": "default", "open": [], "kept_forks": [],
                                                "orphans": [], "journal": []})


def test_autopilot_bodies_through_curl(daemon):
    """curl as the peer of the engine: each body's status and answer."""
    base = f"http://127.0.0.1:{daemon.port}/autopilot"
    hook = {"client": "claude-code", "namespace": "app", "tool_use_id": None}
    cases = [
        ([], 400, {"error": "the request names no action"}),
        ("x", 400, {"error": "the request names no action"}),
        ({"action": 5}, 400, {"error": "the request names no action"}),
        ({"action": "Fork"}, 400, {"error": "`Fork` is not an autopilot action"}),
        ({"action": "fork", **hook, "rule": ""}, 400, {"error": "the request needs `rule`"}),
        ({"action": "edit", **hook}, 400, {"error": "the request needs `file`"}),
        ({"action": "settle", **hook, "outcome": "PASSED"}, 400, {"error": "`outcome` must be passed, failed or none"}),
        ({"action": "settle", **hook, "outcome": ""}, 400, {"error": "the request needs `outcome`"}),
        ({"action": "settle", **hook, "tool_use_id": 7, "outcome": "none"}, 200, {"settled": []}),
        ({"action": "fork", **hook, "rule": "r", "command": "c"}, 200, {"sessions": 0, "forked": []}),
        ({"action": "edit", **hook, "file": "a.py", "max_files": "3"}, 200, {"sessions": 0, "forked": []}),
        ({"action": "open", **hook}, 200, {"open": []}),
        ({"action": "cursor", "worktree": "/w/.git"}, 200, {"cursor": None}),
    ]
    for body, status, answer in cases:
        done = subprocess.run(["curl", "-sS", "-o", "-", "-w", "\n%{http_code}", "-H",
                               f"Authorization: Bearer {daemon.token}", "--data", json.dumps(body), base],
                              capture_output=True, timeout=30)
        got, _, code = done.stdout.rpartition(b"\n")
        assert (int(code), json.loads(got)) == (status, answer), body
    auth = f"Authorization: Bearer {daemon.token}\r\n"
    answer = daemon.raw(f"POST /autopilot HTTP/1.1\r\nHost: {host(daemon)}\r\n{auth}"
                        f"Content-Length: {(16 << 20) + 1}\r\n\r\n".encode())
    assert b" 413 " in answer.split(b"\r\n")[0]


def test_autopilot_switched_off_by_policy(start_daemon, tmp_path):
    policy = tmp_path / "policy.toml"
    policy.write_text("autopilot = false\n")
    env = dict(os.environ, ZELVANE_POLICY_FILE=str(policy))
    d = start_daemon(env=env)
    assert d.request("GET", "/autopilot")[0] == 405
    status, _, body = d.request("POST", "/autopilot", "this is never read")
    assert status == 403
    assert json.loads(body)["error"].startswith(f"Autopilot is switched off by the machine policy at {policy}.")


def test_events_stream_greets_and_follows(daemon):
    conn = http.client.HTTPConnection("127.0.0.1", daemon.port, timeout=10)
    conn.request("GET", "/events", headers={"Authorization": f"Bearer {daemon.read_token}"})
    res = conn.getresponse()
    assert res.status == 200
    assert res.getheader("content-type") == "application/x-ndjson"
    assert res.getheader("cache-control") == "no-store"
    greeting = res.readline()
    assert greeting == (b'{"schema":1,"kind":"hello","version":"%s","port":%d,"clients":[]}\n' % (VERSION.encode(), daemon.port))
    daemon.request("POST", "/report", {"client": "agent", "facts": [["k", "stale"]]})
    event = json.loads(res.readline())
    assert (event["kind"], event["operation"], event["key"], event["detail"]) == ("operation", "fact", "k", "stale")
    assert event["client"] == "agent" and event["namespace"] == "default" and event["ok"] is True
    daemon.request("POST", "/shutdown")
    assert res.readline() == b""  # the stream ends with the daemon
    conn.close()


def test_bad_requests_get_an_answer_and_the_daemon_serves_on(daemon):
    h = host(daemon)
    auth = f"Authorization: Bearer {daemon.token}\r\n"
    cases = [
        (b"GET /cli HTTP/1.1\r\n\r\n", b" 403 "),  # no Host
        (b"POST /cli HTTP/1.1\r\nHost: [::1]:1\r\nContent-Length: 0\r\n\r\n", b" 403 "),
        (f"GET /x HTTP/1.1\r\nHost: {h}\r\nX-Big: {'a' * 65536}\r\n\r\n".encode(), b" 431 "),
        (f"POST /cli HTTP/1.1\r\nHost: {h}\r\n{auth}Content-Length: {20 << 20}\r\n\r\n".encode(), b" 413 "),
        (f"POST /cli HTTP/1.1\r\nHost: {h}\r\n{auth}Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
         .encode(), b" 400 "),
        (b"\x00\x01garbage\r\n\r\n", b" 400 "),
        (f"POST /mcp HTTP/1.1\r\nHost: {h}\r\n{auth}Content-Length: {5 << 20}\r\n\r\n".encode(), b" 413 "),
    ]
    for request, status in cases:
        answer = daemon.raw(request)
        assert answer.startswith(b"HTTP/1.1") and status in answer.split(b"\r\n")[0], (request[:60], answer[:200])
    # A short body: the peer stops sending and half-closes.
    with socket.create_connection(("127.0.0.1", daemon.port), timeout=10) as s:
        s.sendall(f"POST /cli HTTP/1.1\r\nHost: {h}\r\n{auth}Content-Length: 100\r\n\r\n{{".encode())
        s.shutdown(socket.SHUT_WR)
        answer = s.recv(65536)
        assert b" 400 " in answer.split(b"\r\n")[0]
    # A refused request with a body, then a pipelined one: the connection
    # ends after the refusal, so the body is never read as a request.
    answer = daemon.raw(f"POST /cli HTTP/1.1\r\nHost: {h}\r\nContent-Length: 43\r\n\r\n"
                        f"GET /shutdown HTTP/1.1\r\nHost: {h}\r\n\r\n".encode())
    assert answer.count(b"HTTP/1.1 ") == 1 and b" 401 " in answer.split(b"\r\n")[0]
    assert daemon.proc.poll() is None
    assert daemon.request("POST", "/report", {"facts": []})[0] == 200


def test_keep_alive_serves_several_requests_on_one_connection(daemon):
    conn = http.client.HTTPConnection("127.0.0.1", daemon.port, timeout=10)
    for _ in range(3):
        conn.request("POST", "/report", body=b"{}", headers={"Authorization": f"Bearer {daemon.token}"})
        res = conn.getresponse()
        assert (res.status, res.read()) == (200, b'{"recorded":0}')
    conn.close()


def test_a_silent_connection_is_cut_after_ten_seconds_and_a_served_one_is_kept(daemon):
    served = http.client.HTTPConnection("127.0.0.1", daemon.port, timeout=30)
    auth = {"Authorization": f"Bearer {daemon.token}"}
    served.request("POST", "/report", body=b"{}", headers=auth)
    assert served.getresponse().read() == b'{"recorded":0}'
    with socket.create_connection(("127.0.0.1", daemon.port), timeout=30) as silent:
        started = time.monotonic()
        assert silent.recv(1) == b""
        assert 9 <= time.monotonic() - started < 20
    # Its first request came in time: it may wait minutes for its next.
    served.request("POST", "/report", body=b"{}", headers=auth)
    assert served.getresponse().read() == b'{"recorded":0}'
    served.close()


def test_unparsable_sidecar_is_set_aside(start_daemon, tmp_path):
    data = tmp_path / "data"
    data.mkdir(mode=0o700)
    (data / "zelvane-sidecar.json").write_text("{oops")
    d = start_daemon(data=data)
    err = d.wait_for_stderr("set aside as")
    assert f"zelvane: {data}/zelvane-sidecar.json could not be read (" in err
    assert f"set aside as {data}/zelvane-sidecar.json.unreadable" in err
    assert (data / "zelvane-sidecar.json.unreadable").read_text() == "{oops"


def test_unreadable_sidecar_is_left_alone(start_daemon, tmp_path):
    data = tmp_path / "data"
    data.mkdir(mode=0o700)
    (data / "zelvane-sidecar.json").mkdir()
    d = start_daemon(data=data)
    d.wait_for_stderr("nothing will be saved to it")
    assert (f"zelvane: {data}/zelvane-sidecar.json could not be read: " in d.stderr())
    assert "it is left alone and nothing will be saved to it" in d.stderr()
    d.request("POST", "/report", {"facts": [["k", "fresh"]]})
    d.stop()
    assert d.proc.returncode == 0
    assert (data / "zelvane-sidecar.json").is_dir()


def mcp_post(d, message, session=None):
    headers = {"Content-Type": "application/json", "Accept": "application/json, text/event-stream"}
    if session:
        headers["Mcp-Session-Id"] = session
    status, got, body = d.request("POST", "/mcp", message, headers=headers)
    return status, got, (json.loads(body) if body else None)


INITIALIZE = {"jsonrpc": "2.0", "id": 1, "method": "initialize",
              "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                         "clientInfo": {"name": "pytest", "version": "1"}}}


def test_mcp_sessions_over_http(daemon):
    conn = http.client.HTTPConnection("127.0.0.1", daemon.port, timeout=10)
    conn.request("GET", "/events", headers={"Authorization": f"Bearer {daemon.token}"})
    events = conn.getresponse()
    events.readline()  # the greeting

    status, headers, answer = mcp_post(daemon, INITIALIZE)
    assert status == 200 and headers["content-type"] == "application/json"
    session = headers["mcp-session-id"]
    assert answer["result"]["serverInfo"]["name"]
    status, _, answer = mcp_post(daemon, {"jsonrpc": "2.0", "method": "notifications/initialized"}, session)
    assert (status, answer) == (202, None)
    connected = json.loads(events.readline())
    assert connected["kind"] == "connected" and connected["client"] == "pytest"

    status, _, answer = mcp_post(daemon, {"jsonrpc": "2.0", "id": 2, "method": "tools/list"}, session)
    assert status == 200 and answer["result"]["tools"][0]["name"] == "zelvane_put"
    status, _, answer = mcp_post(daemon, {"jsonrpc": "2.0", "id": 3, "method": "tools/call", "params": {
        "name": "zelvane_put", "arguments": {"key": "k", "value": "v"}}}, session)
    assert status == 200 and "result" in answer, answer
    assert answer["result"]["isError"] is False, answer
    put = json.loads(events.readline())
    assert put["operation"] == "put" and put["key"] == "k"

    assert mcp_post(daemon, {"jsonrpc": "2.0", "id": 4, "method": "ping"}, "f" * 64)[0] == 404
    assert mcp_post(daemon, {"jsonrpc": "2.0", "id": 4, "method": "ping"})[0] == 400
    assert daemon.request("GET", "/mcp")[0] == 405
    assert daemon.request("DELETE", "/mcp", headers={"Mcp-Session-Id": session})[0] == 200
    gone = json.loads(events.readline())
    assert gone["kind"] == "disconnected" and gone["client"] == "pytest"
    assert mcp_post(daemon, {"jsonrpc": "2.0", "id": 5, "method": "ping"}, session)[0] == 404
    conn.close()


def test_mcp_session_expires(start_daemon):
    d = start_daemon("--session-timeout", "1")
    _, headers, _ = mcp_post(d, INITIALIZE)
    session = headers["mcp-session-id"]
    assert mcp_post(d, {"jsonrpc": "2.0", "id": 2, "method": "ping"}, session)[0] == 200
    time.sleep(2.2)
    assert mcp_post(d, {"jsonrpc": "2.0", "id": 3, "method": "ping"}, session)[0] == 404


def test_routes_through_curl(daemon):
    """curl as the peer: each route's status, content type and body, and the token checks."""
    base = f"http://127.0.0.1:{daemon.port}"
    full, read = f"Authorization: Bearer {daemon.token}", f"Authorization: Bearer {daemon.read_token}"
    call = json.dumps({"branch": "main", "command": "Branches", "namespace": None})
    cases = [
        # (curl arguments, status, content type, body or None when only its start is known)
        (["-H", full, "--data", call, f"{base}/cli"], 200, "application/json", None),
        (["-H", full, "--data", "{}", f"{base}/report"], 200, "application/json", b'{"recorded":0}'),
        (["--data", call, f"{base}/cli"], 401, "text/plain; charset=utf-8",
         b"this Zelvane daemon needs the token from its endpoint file\n"),
        (["-H", read, "--data", call, f"{base}/cli"], 401, "text/plain; charset=utf-8",
         b"this token only reads; the daemon's own token is needed here\n"),
        (["-H", full, "-H", "Host: 127.0.0.1", "--data", call, f"{base}/cli"], 403, "text/plain; charset=utf-8",
         b"this Zelvane daemon answers only to 127.0.0.1\n"),
        (["-H", full, "-X", "GET", f"{base}/autopilot"], 405, "text/plain; charset=utf-8", b"autopilot takes POST\n"),
        ([f"{base}/brain"], 200, "text/html; charset=utf-8", None),
        (["-H", read, "--max-time", "2", f"{base}/events"], 200, "application/x-ndjson", None),
    ]
    for args, status, content_type, body in cases:
        done = subprocess.run(["curl", "-sS", "-o", "-", "-w", "\n%{http_code} %{content_type}", *args],
                              capture_output=True, timeout=30)
        got, _, tail = done.stdout.rpartition(b"\n")
        assert tail.decode() == f"{status} {content_type}", (args, done.stdout, done.stderr)
        if body is not None:
            assert got == body, args
    assert json.loads(got.split(b"\n")[0])["kind"] == "hello"  # the event stream's greeting
    assert daemon.proc.poll() is None


def test_serve_waits_out_a_brief_hold_of_the_lock(start_daemon, tmp_path):
    # A client's probe holds the lock for a moment while it looks; a daemon
    # starting just then waits for it rather than giving up.
    data = tmp_path / "data"
    data.mkdir(mode=0o700)
    holder = subprocess.Popen(["flock", str(data / "zelvane.lock"), "sleep", "0.3"])
    try:
        time.sleep(0.1)
        d = start_daemon(data=data)
        assert d.endpoint["pid"] == d.proc.pid
    finally:
        holder.wait()
