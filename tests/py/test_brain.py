"""The Brain of a real daemon (`zelvane serve --port 0`) over 127.0.0.1: the
page files with their content types, entity tags and security headers, the
page build id in the endpoint file, and the JSON routes' statuses, refusal
texts and key orders, checked with curl and sha256 as outside oracles. Every
test stops the daemon it started."""
import hashlib
import json
import pathlib
import subprocess

import pytest

from test_daemon import Daemon

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGE = [("/brain", "index.html", "text/html; charset=utf-8"),
        ("/brain/app.css", "app.css", "text/css; charset=utf-8"),
        ("/brain/app.js", "app.js", "text/javascript; charset=utf-8")]
SECURITY = {
    "content-security-policy": "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                               "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
    "x-content-type-options": "nosniff",
    "referrer-policy": "no-referrer",
    "cache-control": "no-store",
}


@pytest.fixture
def brain(zelvane_command, tmp_path):
    d = Daemon(zelvane_command, tmp_path / "data", "--port", "0", "--idle-timeout", "0")
    yield d
    d.stop()


def curl(d, path, *args, token=None):
    """(status, headers, body) of one GET with curl."""
    auth = ["-H", f"Authorization: Bearer {token}"] if token else []
    done = subprocess.run(["curl", "-sS", "-D", "-", "-o", "-", *auth, *args, f"http://127.0.0.1:{d.port}{path}"],
                          capture_output=True, timeout=30, check=True)
    head, _, body = done.stdout.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return int(lines[0].split()[1]), headers, body


def cli(zelvane_command, data, *args):
    subprocess.run([zelvane_command, *args, "--data-dir", str(data)], check=True, capture_output=True, timeout=60)


def test_page_files_need_no_token_and_match_the_compiled_in_assets(brain):
    bodies = []
    for path, name, content_type in PAGE:
        for target in (path, path + "?x=1&t=2"):
            status, headers, body = curl(brain, target, "-H", "If-None-Match: *")
            assert status == 200, target
            assert headers["content-type"] == content_type
            assert body == (ROOT / "assets" / "brain" / name).read_bytes()
            assert headers["etag"] == '"' + hashlib.sha256(body).hexdigest() + '"'
            for header, value in SECURITY.items():
                assert headers[header] == value, header
        bodies.append(body)
    build = hashlib.sha256(b"".join(bodies)).hexdigest()[:12]
    assert brain.endpoint["page_build"] == build
    index = bodies[0].decode()
    assert index.count('<link rel="stylesheet" href="/brain/app.css">') == 1
    assert index.count('<script src="/brain/app.js"></script>') == 1


def test_page_files_answer_only_get(brain):
    for method in ("POST", "HEAD", "PUT"):
        for path, _, _ in PAGE:
            status, headers, body = brain.request(method, path, token=None)
            assert status == 405, (method, path)
            assert "content-security-policy" not in headers
            if method != "HEAD":
                assert body == b"the Brain only answers GET\n"


def test_route_refusals_carry_their_texts_and_the_security_headers(brain):
    cases = [
        # (method, path, token, status, content type, body)
        ("GET", "/brain/summary", None, 401, "text/plain; charset=utf-8",
         b"this Zelvane daemon needs the token from its endpoint file\n"),
        ("GET", "/brain/", "read", 404, "text/plain; charset=utf-8", b"no such route\n"),
        ("GET", "/brain/x", "read", 404, "text/plain; charset=utf-8", b"no such route\n"),
        ("HEAD", "/brain/graph", "read", 405, "text/plain; charset=utf-8", b""),
        ("POST", "/brain/graph", "full", 405, "text/plain; charset=utf-8",
         b"the Brain only answers GET: nothing here changes memory\n"),
        ("GET", "/brain/summary?branch=a%20b", "read", 404, "application/json",
         b'{"error":"there is no branch `a b`"}'),
        ("GET", "/brain/summary?branch=autopilot/main/1", "read", 404, "application/json",
         b'{"error":"there is no branch `autopilot/main/1`"}'),
        ("GET", "/brain/graph?ns=Shop", "read", 400, "application/json",
         b'{"error":"`ns`: only lowercase letters, digits, `.`, `_` and `-` are allowed"}'),
        ("GET", "/brain/graph?ns=-x", "read", 400, "application/json",
         b'{"error":"`ns`: it may not start or end with `.` or `-`"}'),
        ("GET", "/brain/graph?ns=" + "a" * 65, "read", 400, "application/json",
         b'{"error":"`ns`: it is longer than 64 characters"}'),
        ("GET", "/brain/graph?at=-1", "read", 400, "application/json",
         b'{"error":"`at` must be a whole number, got `-1`"}'),
        ("GET", "/brain/graph?at=18446744073709551616", "read", 400, "application/json",
         b'{"error":"`at` must be a whole number, got `18446744073709551616`"}'),
        ("GET", "/brain/graph?at=%FF", "read", 400, "application/json",
         '{"error":"`at` must be a whole number, got `\ufffd`"}'.encode()),
        ("GET", "/brain/graph?at=9", "read", 404, "application/json",
         b'{"error":"branch `main` has no commit at seq 9 (head is at seq 0)"}'),
        ("GET", "/brain/entry", "read", 400, "application/json", b'{"error":"`key` is needed"}'),
        ("GET", "/brain/entry?key=shop:zz", "read", 404, "application/json",
         b'{"error":"there is no `shop:zz` on main"}'),
        ("GET", "/brain/diff?a=main", "read", 400, "application/json", b'{"error":"`b` is needed"}'),
        ("GET", "/brain/diff?b=main", "read", 400, "application/json", b'{"error":"`a` is needed"}'),
    ]
    for method, path, token, status, content_type, body in cases:
        got = brain.request(method, path, token=token)
        assert (got[0], got[2]) == (status, body), (method, path)
        assert got[1]["content-type"] == content_type, path
        if token:
            for header, value in SECURITY.items():
                assert got[1][header] == value, (path, header)
    assert brain.request("GET", "/brain/summary", token="read")[0] == 200  # still serving


def test_routes_answer_their_key_orders_over_a_written_store(zelvane_command, tmp_path):
    data = tmp_path / "data"
    d = Daemon(zelvane_command, data, "--port", "0", "--idle-timeout", "0")
    try:
        # Through the running daemon's /cli, as a person at the terminal would.
        cli(zelvane_command, data, "put", "shop:decision:payments", "Pay by card; retry a failed payment twice.")
        cli(zelvane_command, data, "put", "shop:fact:auth-entry", "Login starts in src/auth/login.rs")
        cli(zelvane_command, data, "put", "shop:task:pay", '{"title":"Payment retry queue"}')
        cli(zelvane_command, data, "put", "shop:lesson:1", "Do not retry refunds by hand")
        cli(zelvane_command, data, "fork", "try")
        def get(path):
            status, headers, body = curl(d, path, token=d.read_token)
            assert status == 200, (path, body)
            assert headers["content-type"] == "application/json"
            return json.loads(body)

        summary = get("/brain/summary")
        assert list(summary) == ["version", "page_build", "port", "read_only", "namespace", "branch", "seq", "entries",
                                 "branches", "namespaces", "clients", "policy", "headline", "handoffs", "tasks",
                                 "facts", "lessons", "briefings", "autopilot", "footer"]
        assert (summary["namespace"], summary["branches"], summary["port"]) == ("shop", ["main", "try"], d.port)
        assert summary["page_build"] == d.endpoint["page_build"]
        assert summary["entries"] == 4
        assert list(summary["footer"]) == ["store_bytes", "commits_retained", "history_from_seq", "branch_entries"]
        assert get("/brain/summary?ns=&&x=1") == summary

        search = get("/brain/search?q=payment+retry")
        assert [(h["key"], h["score"]) for h in search["hits"]] == [
            ("shop:task:pay", 38), ("shop:decision:payments", 14), ("shop:lesson:1", 2)]
        assert list(search) == ["namespace", "branch", "query", "hits", "limit"]

        graph = get("/brain/graph?at=%2B2")
        assert list(graph) == ["seq", "at", "columns", "kinds", "agents", "few", "height", "nodes", "edges", "counts"]
        assert (graph["seq"], graph["at"]) == (2, 2)
        assert [n[0] for n in graph["nodes"]] == ["agent:zelvane-cli", "shop:decision:payments", "shop:fact:auth-entry"]

        entry = get("/brain/entry?key=shop%3Atask%3Apay")
        assert list(entry) == ["key", "branch", "at", "value", "bytes", "by", "importance", "created_seq", "last_seq",
                               "ttl_commits", "meta", "sources", "history", "history_truncated"]
        assert (entry["history"][0]["what"], len(entry["history"][0]["commit"])) == ("written", 64)
        assert get("/brain/diff?a=main&b=try") == {"a": "main", "b": "try", "namespace": None, "count": 0,
                                                   "changes": [], "omitted": 0}
        attention = get("/brain/attention")
        assert attention == {"namespace": "shop", "branch": "main", "attention": []}
    finally:
        d.stop()
