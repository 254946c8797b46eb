"""A real daemon under load and abuse, bounded and on 127.0.0.1 only: many
writers at once, an event reader that stops reading, idle and dribbling
connections, `kill -9` in the middle of writes, and every bad request of a
table answered with its exact status and text while the daemon serves on.
Every test stops the daemon it started."""
import concurrent.futures
import contextlib
import http.client
import json
import os
import select
import socket
import threading
import time

from test_daemon import INITIALIZE, daemon, mcp_post, start_daemon  # noqa: F401 (fixtures)


class Connection:
    """One keep-alive connection to the daemon's JSON routes."""

    def __init__(self, d, timeout=60):
        self.d = d
        self.conn = http.client.HTTPConnection("127.0.0.1", d.port, timeout=timeout)

    def post(self, route, value):
        body = json.dumps(value).encode()
        self.conn.request("POST", route, body=body, headers={"Authorization": f"Bearer {self.d.token}",
                                                             "Content-Type": "application/json"})
        res = self.conn.getresponse()
        return res.status, json.loads(res.read())

    def close(self):
        self.conn.close()


def put_call(key, value):
    return {"branch": "main", "command": {"Put": {
        "key": key, "value": value, "importance": None, "embedding": None, "ttl_commits": None, "meta": [],
        "sources": [], "source_hashes": None, "allow_secret": None}}, "namespace": None}


def get_call(key):
    return {"branch": "main", "command": {"Get": {"key": key}}, "namespace": None}


def assert_kept(d, values):
    """Every key of `values` reads back from the daemon with its value."""
    conn = Connection(d)
    try:
        for key, value in values.items():
            status, answer = conn.post("/cli", get_call(key))
            assert status == 200 and answer["json"]["value"] == value, key
    finally:
        conn.close()


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


class EventReader(threading.Thread):
    """Reads /events lines until its socket is closed."""

    def __init__(self, d, rcvbuf=None):
        super().__init__(daemon=True)
        self.sock = socket.socket()
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.connect(("127.0.0.1", d.port))
        self.sock.sendall(f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{d.port}\r\n"
                          f"Authorization: Bearer {d.read_token}\r\n\r\n".encode())
        self.file = self.sock.makefile("rb")
        while self.file.readline() not in (b"\r\n", b""):  # the answer's head
            pass
        self.lines = []
        self.body = b""  # what arrived of the body past the last whole line
        self.greeting = self.event()

    def event(self):
        """The next event of the stream, or None at its end. How the body is
        cut into chunks is the server's business: lines are read across them."""
        while b"\n" not in self.body:
            size = int(self.file.readline().strip() or b"0", 16)
            if size == 0:
                return None
            self.body += self.file.read(size + 2)[:-2]
        line, self.body = self.body.split(b"\n", 1)
        return json.loads(line)

    def run(self):
        self.ended = "still reading"  # why the reading stopped, for failure messages
        try:
            while (event := self.event()) is not None:
                self.lines.append(event)
            self.ended = "the stream ended"
        except (OSError, ValueError) as e:
            self.ended = repr(e)

    def close(self):
        with contextlib.suppress(OSError):
            self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()


def test_many_writers_are_all_acknowledged_and_all_kept(daemon):
    # The baseline once the files the daemon opens for a moment at start are closed again.
    baseline = open_fds(daemon.proc.pid)
    settled = time.monotonic() + 2
    while time.monotonic() < settled:
        baseline = min(baseline, open_fds(daemon.proc.pid))
        time.sleep(0.05)
    readers = [EventReader(daemon) for _ in range(4)]
    for r in readers:
        r.start()

    def writer(n):
        conn = Connection(daemon)
        answers = []
        try:
            for i in range(200):
                answers.append(conn.post("/cli", put_call(f"w{n:02d}:{i:03d}", f"value {n} {i} \u00e9\u6f22")))
        finally:
            conn.close()
        return answers

    def agent(n):
        hello = json.loads(json.dumps(INITIALIZE))
        hello["params"]["clientInfo"]["name"] = f"agent-{n}"
        status, headers, _ = mcp_post(daemon, hello)
        assert status == 200
        session = headers["mcp-session-id"]
        mcp_post(daemon, {"jsonrpc": "2.0", "method": "notifications/initialized"}, session)
        results = []
        for i in range(25):
            status, _, answer = mcp_post(daemon, {"jsonrpc": "2.0", "id": i + 2, "method": "tools/call", "params": {
                "name": "zelvane_put", "arguments": {"key": f"agent{n}:{i}", "value": f"from agent {n}"}}}, session)
            results.append((status, answer))
        assert daemon.request("DELETE", "/mcp", headers={"Mcp-Session-Id": session})[0] == 200
        return results

    with concurrent.futures.ThreadPoolExecutor(40) as pool:
        writers = [pool.submit(writer, n) for n in range(32)]
        agents = [pool.submit(agent, n) for n in range(8)]
        answers = [a for w in writers for a in w.result(timeout=600)]
        agent_results = [r for a in agents for r in a.result(timeout=600)]

    assert len(answers) == 32 * 200
    assert all(status == 200 for status, _ in answers), [a for a in answers if a[0] != 200][:3]
    for status, answer in agent_results:
        assert status == 200 and answer["result"]["isError"] is False, answer

    # Every acknowledged put is there, and the commits are numbered without a gap.
    conn = Connection(daemon)
    try:
        for n in range(32):
            for i in range(200):
                status, answer = conn.post("/cli", get_call(f"w{n:02d}:{i:03d}"))
                assert status == 200 and answer["json"]["value"] == f"value {n} {i} \u00e9\u6f22"
        status, log = conn.post("/cli", {"branch": "main", "command": {"Log": {"limit": None, "graph": False}},
                                          "namespace": None})
        assert status == 200
    finally:
        conn.close()
    seqs = sorted(c["seq"] for c in log["json"]["commits"])
    assert len(seqs) >= 32 * 200 + 8 * 25
    assert seqs == list(range(seqs[0], seqs[0] + len(seqs)))

    # Each event reader saw operations, then the streams end and every
    # descriptor the load opened is closed again.
    for r in readers:
        assert r.greeting["kind"] == "hello"
        assert any(e.get("operation") == "put" for e in r.lines)
        r.close()
        r.join(timeout=10)
    deadline = time.monotonic() + 10
    while open_fds(daemon.proc.pid) > baseline and time.monotonic() < deadline:
        time.sleep(0.05)
    assert open_fds(daemon.proc.pid) == baseline
    assert daemon.proc.poll() is None


def test_a_stalled_event_reader_holds_up_nobody_and_resumes_lossy(daemon):
    # One reader that reads nothing (with a small receive window) and one
    # that keeps up. 5000 events of about 2 KiB each: far more than the
    # kernel buffers of the stalled connection and the ring together hold.
    stalled = EventReader(daemon, rcvbuf=4096)
    live = EventReader(daemon)
    live.start()
    conn = Connection(daemon, timeout=20)
    sent = []
    try:
        for batch in range(5):
            keys = [f"{batch * 1000 + i:05d}-" + "k" * 2000 for i in range(1000)]
            status, answer = conn.post("/report", {"client": "load", "facts": [[k, "stale"] for k in keys]})
            assert (status, answer) == (200, {"recorded": 1000})
            sent += keys
            # The live reader has everything so far before the next batch.
            deadline = time.monotonic() + 30
            while len(live.lines) < len(sent) and time.monotonic() < deadline:
                time.sleep(0.01)
    finally:
        conn.close()
    # (Compared apart from the assert, so that a failure names the reader
    # instead of printing two lists of 5000 long keys.)
    in_order = [e["key"] for e in live.lines] == sent
    assert in_order, f"the live reader: {live.ended}, {len(live.lines)} of {len(sent)} lines"

    # The stalled reader resumes: it gets the oldest lines the kernel held
    # for it, then the newest the ring still has, ending with the last sent.
    stalled.start()
    deadline = time.monotonic() + 30
    while (not stalled.lines or stalled.lines[-1]["key"] != sent[-1]) and time.monotonic() < deadline:
        time.sleep(0.05)
    got = [e["key"] for e in stalled.lines]
    assert got and got[-1] == sent[-1], f"the stalled reader: {stalled.ended}, {len(got)} lines"
    assert len(got) < len(sent)  # lossy: it skipped what it was too slow for
    positions = [sent.index(k) for k in got]
    in_order = positions == sorted(positions) and len(set(positions)) == len(positions)
    assert in_order, f"the stalled reader's lines are out of order or repeated: {len(got)} lines"
    assert positions[0] == 0  # what reached its socket before the stall came first
    assert len(sent) - 1 - positions[-1024] < 1024 + 64  # then the last of the ring
    for r in (stalled, live):
        r.close()
        r.join(timeout=10)
    assert daemon.proc.poll() is None


def test_a_reader_that_never_reads_does_not_hold_up_the_stop(daemon):
    stalled = EventReader(daemon, rcvbuf=4096)
    conn = Connection(daemon, timeout=20)
    try:
        for batch in range(3):
            facts = [[f"{batch}-{i}-" + "k" * 2000, "fresh"] for i in range(1000)]
            assert conn.post("/report", {"facts": facts}) == (200, {"recorded": 1000})
    finally:
        conn.close()
    assert daemon.request("POST", "/shutdown")[0] == 200
    assert daemon.proc.wait(timeout=30) == 0
    assert daemon.stderr().endswith("zelvane: daemon stopped (Asked)\n")
    stalled.close()


def test_idle_and_dribbling_connections_do_not_block_the_command_route(daemon):
    h = f"127.0.0.1:{daemon.port}".encode()
    idle = []
    cut_off = threading.Event()

    def dribble():
        # A head that would take a minute to arrive, a byte at a time.
        head = b"POST /cli HTTP/1.1\r\nHost: " + h + b"\r\nX-Slow: " + b"a" * 1200
        with socket.create_connection(("127.0.0.1", daemon.port), timeout=10) as s:
            deadline = time.monotonic() + 30
            for byte in head:
                if time.monotonic() > deadline:
                    return
                try:
                    s.sendall(bytes([byte]))
                    if select.select([s], [], [], 0.05)[0] and s.recv(4096) == b"":
                        cut_off.set()
                        return
                except OSError:
                    cut_off.set()
                    return

    slow = threading.Thread(target=dribble)
    slow.start()
    try:
        for i in range(200):
            s = socket.create_connection(("127.0.0.1", daemon.port), timeout=10)
            if i % 2:  # half have asked something and keep the connection open
                s.sendall(b"POST /report HTTP/1.1\r\nHost: " + h + b"\r\nAuthorization: Bearer " +
                          daemon.token.encode() + b"\r\nContent-Length: 2\r\n\r\n{}")
                assert s.recv(4096).startswith(b"HTTP/1.1 200 ")
            idle.append(s)
        conn = Connection(daemon, timeout=10)
        for i in range(20):
            status, answer = conn.post("/cli", put_call(f"busy:{i}", "v"))
            assert status == 200, answer
        conn.close()
        slow.join(timeout=60)
        # The dribbling client was cut off; the idle ones are still open.
        assert cut_off.is_set()
        for s in idle[1::2]:
            s.sendall(b"POST /report HTTP/1.1\r\nHost: " + h + b"\r\nAuthorization: Bearer " +
                      daemon.token.encode() + b"\r\nContent-Length: 2\r\n\r\n{}")
            assert s.recv(4096).startswith(b"HTTP/1.1 200 ")
    finally:
        for s in idle:
            s.close()
    assert daemon.proc.poll() is None


def test_kill_minus_nine_loses_no_acknowledged_put(start_daemon, tmp_path):
    data = tmp_path / "data"
    acknowledged = {}
    for round_ in range(20):
        d = start_daemon(data=data)
        stop = threading.Event()

        def writer(n):
            try:
                conn = Connection(d, timeout=10)
                i = 0
                while not stop.is_set():
                    key, value = f"r{round_}:w{n}:{i}", f"round {round_} writer {n} put {i} \u2603" * (i % 5 + 1)
                    status, _ = conn.post("/cli", put_call(key, value))
                    if status == 200:
                        acknowledged[key] = value
                    i += 1
            except (OSError, http.client.HTTPException, ValueError):
                pass  # the daemon is gone; what was not acknowledged may be lost

        threads = [threading.Thread(target=writer, args=(n,)) for n in range(8)]
        for t in threads:
            t.start()
        time.sleep(0.3 + 0.02 * round_)
        d.proc.kill()
        d.proc.wait()
        stop.set()
        for t in threads:
            t.join(timeout=30)
        sidecar = data / "zelvane-sidecar.json"
        if sidecar.exists():
            json.loads(sidecar.read_text())  # never half-written

    d = start_daemon(data=data)
    assert d.endpoint["pid"] == d.proc.pid  # the stale endpoint was replaced
    assert len(acknowledged) > 20
    assert_kept(d, acknowledged)


def test_a_stop_in_the_middle_of_writes_ends_cleanly_and_keeps_what_was_acknowledged(start_daemon, tmp_path):
    data = tmp_path / "data"
    d = start_daemon(data=data)
    acknowledged = {}
    started = threading.Barrier(9)

    def writer(n):
        started.wait()
        try:
            conn = Connection(d, timeout=30)
            for i in range(100000):
                key = f"w{n}:{i}"
                if conn.post("/cli", put_call(key, f"value {i}"))[0] == 200:
                    acknowledged[key] = f"value {i}"
        except (OSError, http.client.HTTPException, ValueError):
            pass  # the daemon stopped

    threads = [threading.Thread(target=writer, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    started.wait()
    time.sleep(0.5)
    assert d.request("POST", "/shutdown")[0] == 200
    # Requests still running when the stop came finish before the store
    # closes: the daemon ends in order, not with a crash.
    assert d.proc.wait(timeout=60) == 0
    assert d.stderr().endswith("zelvane: daemon stopped (Asked)\n")
    for t in threads:
        t.join(timeout=60)
    again = start_daemon(data=data)
    assert_kept(again, acknowledged)
    assert len(acknowledged) > 8


BAD_AUTH = b"this Zelvane daemon needs the token from its endpoint file\n"
BAD_HOST = b"this Zelvane daemon answers only to 127.0.0.1\n"


def test_bad_requests_each_get_their_answer(daemon):
    port, token = daemon.port, daemon.token
    auth = f"Authorization: Bearer {token}\r\n"
    ok_host = f"Host: 127.0.0.1:{port}\r\n"
    call = json.dumps(put_call("table", "v")).encode()
    deep = b'{"branch":"main","command":' + b"[" * 10000 + b"]" * 10000 + b"}"

    def req(head, body=b""):
        extra = "Connection: close\r\n" + f"Content-Length: {len(body)}\r\n"
        return (head + extra + "\r\n").encode() + body

    cases = [
        # (what, request bytes, status, exact body or None for a put that is accepted)
        ("no Host", req(f"POST /cli HTTP/1.1\r\n{auth}", call), 403, BAD_HOST),
        ("a Host with a byte that is not ASCII", req(f"POST /cli HTTP/1.1\r\n{auth}") .replace(
            b"\r\n\r\n", f"\r\nHost: 127.0.0.1:{port}\xe9\r\n\r\n".encode("latin-1")), 403, BAD_HOST),
        ("a Host with a control byte", req(f"POST /cli HTTP/1.1\r\nHost: 127.0.0.1:{port}\x01\r\n{auth}"), 400,
         b"the request could not be read: bad value\n"),
        ("the IPv6 loopback", req(f"POST /cli HTTP/1.1\r\nHost: [::1]:{port}\r\n{auth}", call), 403, BAD_HOST),
        ("no port", req(f"POST /cli HTTP/1.1\r\nHost: 127.0.0.1\r\n{auth}", call), 403, BAD_HOST),
        ("another port", req(f"POST /cli HTTP/1.1\r\nHost: 127.0.0.1:{port + 1}\r\n{auth}", call), 403, BAD_HOST),
        ("LOCALHOST in capitals", req(f"POST /cli HTTP/1.1\r\nHost: LOCALHOST:{port}\r\n{auth}", call), 200, None),
        ("bearer in lower case", req(f"POST /cli HTTP/1.1\r\n{ok_host}Authorization: bearer {token}\r\n", call),
         401, BAD_AUTH),
        ("two spaces after Bearer", req(f"POST /cli HTTP/1.1\r\n{ok_host}Authorization: Bearer  {token}\r\n", call),
         401, BAD_AUTH),
        # White space after a header's value is not part of it in HTTP/1.1.
        ("a space after the token", req(f"POST /cli HTTP/1.1\r\n{ok_host}Authorization: Bearer {token} \r\n", call),
         200, None),
        ("a 64 KiB header", req(f"POST /cli HTTP/1.1\r\n{ok_host}{auth}X-Big: {'a' * 65536}\r\n"), 431,
         b"the request head is larger than 16 KiB\n"),
        ("a body over 16 MiB", f"POST /cli HTTP/1.1\r\n{ok_host}{auth}Content-Length: {(16 << 20) + 1}\r\n\r\n"
         .encode(), 413, b'{"error":"the request could not be read: its body is larger than 16 MiB"}'),
        ("a report over 16 MiB", f"POST /report HTTP/1.1\r\n{ok_host}{auth}Content-Length: {(16 << 20) + 1}\r\n\r\n"
         .encode(), 413, b"the report is larger than 16 MiB\n"),
        ("an MCP body over 4 MiB", f"POST /mcp HTTP/1.1\r\n{ok_host}{auth}Content-Length: {(4 << 20) + 1}\r\n\r\n"
         .encode(), 413, b'{"error":"the request could not be read: its body is larger than 4 MiB"}'),
        ("a chunked body over 16 MiB", f"POST /cli HTTP/1.1\r\n{ok_host}{auth}Transfer-Encoding: chunked\r\n\r\n"
         f"{(16 << 20) + 1:x}\r\n".encode() + b"a" * 65536, 413,
         b'{"error":"the request could not be read: its body is larger than 16 MiB"}'),
        ("a chunked body", f"POST /cli HTTP/1.1\r\n{ok_host}{auth}Transfer-Encoding: chunked\r\n"
         f"Connection: close\r\n\r\n{len(call):x}\r\n"
         .encode() + call + b"\r\n0\r\n\r\n", 200, None),
        ("invalid UTF-8", req(f"POST /cli HTTP/1.1\r\n{ok_host}{auth}",
                              b'{"branch":"\xff","command":"Branches","namespace":null}'), 400,
         b'{"error":"the request did not parse: invalid unicode code point at line 1 column 13"}'),
        ("10,000-deep JSON", req(f"POST /cli HTTP/1.1\r\n{ok_host}{auth}", deep), 400,
         b'{"error":"the request did not parse: recursion limit exceeded"}'),
        ("garbage", b"\x00\x01\x02 garbage\r\n\r\n", 400, b"the request could not be read: bad method\n"),
    ]
    for what, request, status, body in cases:
        answer = daemon.raw(request)
        head, _, got = answer.partition(b"\r\n\r\n")
        assert head.startswith(f"HTTP/1.1 {status} ".encode()), (what, answer[:300])
        if body is None:
            assert json.loads(got)["json"]["key"] == "table", what
        else:
            assert got == body, (what, got[:300])

    # A short body: the peer sends less than it announced and half-closes.
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(f"POST /cli HTTP/1.1\r\n{ok_host}{auth}Content-Length: 100\r\n\r\n{{".encode())
        s.shutdown(socket.SHUT_WR)
        answer = s.recv(65536)
    assert answer.startswith(b"HTTP/1.1 400 ")
    assert b'{"error":"the request could not be read: ' in answer

    # A refused request with a body, then a pipelined request: one answer,
    # and the body is never read as a request.
    smuggled = f"POST /shutdown HTTP/1.1\r\n{ok_host}{auth}Content-Length: 0\r\n\r\n".encode()
    answer = daemon.raw(req(f"POST /cli HTTP/1.1\r\n{ok_host}Authorization: Bearer wrong\r\n", smuggled) + smuggled)
    assert answer.count(b"HTTP/1.1 ") == 1 and answer.startswith(b"HTTP/1.1 401 ")
    assert answer.endswith(b"\r\n\r\n" + BAD_AUTH)

    # It serves on, and the put of the accepted rows is there.
    assert daemon.proc.poll() is None
    status, _, body = daemon.request("POST", "/cli", get_call("table"))
    assert status == 200 and json.loads(body)["json"]["value"] == "v"
