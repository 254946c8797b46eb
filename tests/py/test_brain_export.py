"""The Brain's export from a real daemon: the preview and the file agree, the
file is the page with its style, script and data inlined (rebuilt here from
the asset files as the oracle), nothing in the data can close the script
element, and every credential-looking string is withheld: in values, in
meta under any name, and in the graph label cut from a withheld value."""
import json
import pathlib
import re
import subprocess

import pytest

from test_brain import SECURITY, cli
from test_daemon import Daemon

ROOT = pathlib.Path(__file__).resolve().parents[2]
ASSETS = ROOT / "assets" / "brain"
TOKEN = "ghp_" + "aB3" * 12  # the github-token rule
WITHHELD = "[withheld: looked like a credential]"
TRICKY = 'ends the script </script><!-- here \u2028 <img src=x onerror="alert(1)">'


@pytest.fixture
def daemon(zelvane_command, tmp_path):
    d = Daemon(zelvane_command, tmp_path / "data", "--port", "0", "--idle-timeout", "0")
    yield d
    d.stop()


def put(zelvane_command, d, key, value, *args):
    cli(zelvane_command, d.data, "put", key, value, *args)


def get(d, path):
    status, headers, body = d.request("GET", path, token="read")
    assert status == 200, (path, body)
    return headers, body


def export_data(html):
    """The data object of an export file, and the file with the data taken out."""
    start = html.index("<script>window.ZELVANE_EXPORT = ") + len("<script>window.ZELVANE_EXPORT = ")
    end = html.index(";</script>\n<script>\n", start)
    return html[start:end], html[:start] + html[end:]


def test_preview_and_file_withhold_credentials_and_escape_the_data(zelvane_command, daemon):
    secret = ["--allow-secret", "github-token"]
    put(zelvane_command, daemon, "shop:decision:payments", TRICKY)
    put(zelvane_command, daemon, "shop:fact:auth", "Login starts in src/auth.rs", "--source", "src/auth.rs",
        "--meta", f"note=use {TOKEN}", "--meta", f"message={TOKEN}", "--meta", f"path={TOKEN}",
        "--importance", "0.7", *secret)
    # The label is the first 60 characters of the title: a cut of the token
    # that no rule matches on its own.
    put(zelvane_command, daemon, "shop:task:rotate",
        json.dumps({"title": "Rotate the deploy key of the payments service " + TOKEN}), *secret)
    put(zelvane_command, daemon, "shop:lesson:1", "\u00e9" * 25000)
    put(zelvane_command, daemon, "shop:note:half", "a half", "--importance", "0.5")
    put(zelvane_command, daemon, "other:decision:x", TOKEN, *secret)  # another namespace: not exported

    headers, body = get(daemon, "/brain/export?preview=1&ns=shop")
    assert headers["content-type"] == "application/json"
    preview = json.loads(body)
    assert list(preview) == ["namespace", "branch", "at", "seq", "entries", "nodes", "bytes", "withheld", "file"]
    assert (preview["namespace"], preview["branch"], preview["at"], preview["seq"]) == ("shop", "main", None, 6)
    assert preview["entries"] == 5
    assert preview["file"] == "zelvane-brain-shop-main-seq6.html"
    # Meta is the writer's free text: `message` and `path` are scanned there.
    assert [w for w in preview["withheld"] if not w["where"].startswith("summary.")] == [
        {"where": "entry.shop:fact:auth.meta.message", "rule": "github-token"},
        {"where": "entry.shop:fact:auth.meta.note", "rule": "github-token"},
        {"where": "entry.shop:fact:auth.meta.path", "rule": "github-token"},
        {"where": "entry.shop:task:rotate.value", "rule": "github-token"},
        {"where": "graph:shop:task:rotate", "rule": "github-token"},
    ]

    headers, body = get(daemon, "/brain/export?ns=shop")
    assert headers["content-type"] == "text/html; charset=utf-8"
    assert headers["content-disposition"] == "attachment"
    for header, value in SECURITY.items():
        assert headers[header] == value, header
    assert len(body) == int(headers["content-length"]) == preview["bytes"]
    html = body.decode()
    assert TOKEN not in html
    text, page = export_data(html)
    assert "</" not in text and "<!--" not in text
    # Everything but the data is the page with its two files inlined.
    index = (ASSETS / "index.html").read_text()
    assert page == index.replace('<link rel="stylesheet" href="/brain/app.css">',
                                 "<style>\n" + (ASSETS / "app.css").read_text() + "\n</style>").replace(
        '<script src="/brain/app.js"></script>',
        "<script>window.ZELVANE_EXPORT = ;</script>\n<script>\n" + (ASSETS / "app.js").read_text() + "\n</script>")

    data = json.loads(text)
    assert list(data) == ["version", "namespace", "branch", "at", "seq", "summary", "graph", "entries", "withheld"]
    assert data["withheld"] == len(preview["withheld"])
    assert list(data["summary"])[-1] == "attention"
    assert list(data["entries"]) == ["shop:decision:payments", "shop:fact:auth", "shop:lesson:1", "shop:note:half",
                                     "shop:task:rotate"]
    entries = data["entries"]
    assert entries["shop:decision:payments"]["value"] == TRICKY
    auth = entries["shop:fact:auth"]
    assert list(auth) == ["key", "branch", "at", "value", "bytes", "by", "importance", "created_seq", "last_seq",
                          "meta", "sources", "history", "history_truncated", "exported"]
    assert auth["meta"] == {"message": WITHHELD, "note": WITHHELD, "path": WITHHELD, "zelvane.by": "zelvane-cli"}
    assert auth["sources"] == [{"path": "src/auth.rs", "state": "unverified"}]
    assert (auth["by"], auth["importance"], auth["history"], auth["exported"]) == ("zelvane-cli", 0.699999988079071,
                                                                                  [], True)
    assert re.search(r'"importance":0\.699999988079071,', text)
    lesson = entries["shop:lesson:1"]
    assert (lesson["value"], lesson["bytes"], lesson["sources"]) == ("\u00e9" * 20000, 50000, None)
    assert entries["shop:note:half"]["importance"] == 0.5
    assert entries["shop:task:rotate"]["value"] == WITHHELD
    labels = {node[0]: node[2] for node in data["graph"]["nodes"]}
    assert labels["shop:task:rotate"] == WITHHELD
    assert labels["shop:lesson:1"] == "\u00e9" * 60 + "\u2026"


def test_export_at_a_past_seq_and_of_an_empty_namespace(zelvane_command, daemon):
    put(zelvane_command, daemon, "shop:decision:a", "first")
    put(zelvane_command, daemon, "shop:decision:b", "second")
    put(zelvane_command, daemon, "shop:decision:a", "changed")

    preview = json.loads(get(daemon, "/brain/export?preview=1&at=1")[1])
    assert (preview["at"], preview["seq"], preview["entries"], preview["file"]) == (
        1, 1, 1, "zelvane-brain-shop-main-seq1.html")
    data = json.loads(export_data(get(daemon, "/brain/export?at=1")[1].decode())[0])
    assert (data["at"], data["seq"], data["graph"]["at"], data["summary"]["seq"]) == (1, 1, 1, 3)
    assert {k: (e["value"], e["at"]) for k, e in data["entries"].items()} == {"shop:decision:a": ("first", 1)}

    preview = json.loads(get(daemon, "/brain/export?preview=1&ns=empty")[1])
    assert (preview["entries"], preview["withheld"], preview["file"]) == (0, [], "zelvane-brain-empty-main-seq3.html")
    assert json.loads(export_data(get(daemon, "/brain/export?ns=empty")[1].decode())[0])["entries"] == {}


@pytest.mark.parametrize("query,status,message", [
    ("at=4", 404, "branch `main` has no commit at seq 4 (head is at seq 0)"),
    ("at=x&preview=1", 400, "`at` must be a whole number, got `x`"),
    ("branch=nope", 404, "there is no branch `nope`"),
    ("ns=Shop", 400, "`ns`: only lowercase letters, digits, `.`, `_` and `-` are allowed"),
])
def test_export_refusals(daemon, query, status, message):
    got = daemon.request("GET", "/brain/export?" + query, token="read")
    assert (got[0], json.loads(got[2])) == (status, {"error": message})
    assert "content-disposition" not in got[1]


# Credentials as the daemon meets them: each is refused when written, and once
# written past its rule (in a value, a key or a branch name) it stands nowhere
# in the export, whose preview lists every place it was withheld.
HEX = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
CREDENTIALS = [  # (rule, text, the credential in it)
    ("url-password", "postgres://admin:Xk8pQ2zR7wL4mNv9@db.example.com:5432/prod", "Xk8pQ2zR7wL4mNv9"),
    ("url-password", "https://deploy:hunter2@git.example.com/repo.git", "hunter2"),
    ("azure-key", "AccountName=shop;AccountKey=Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9v==", "Zm9vYmFyYmF6"),
    ("authorization-header", "Authorization: Bearer 8f3a9c2b1d4e5f60718293a4b5c6d7e8", "8f3a9c2b1d4e"),
    ("aws-access-key", "id akiaiosfodnn7examplf", "akiaiosfodnn7examplf"),
    ("assigned-hex-secret", "secret key is " + HEX, HEX),
]
NEAR_MISSES = [
    "https://user@git.example.com/repo.git and http://localhost:8080/health",
    "commit 3f786850e387550fdab836ed7e6dc881de23001b",
    "request 123e4567-e89b-12d3-a456-426614174000 failed",
]


def test_credentials_are_refused_when_written_and_withheld_wherever_they_stand(zelvane_command, daemon):
    def zelvane(*args):
        return subprocess.run([zelvane_command, *args, "--data-dir", str(daemon.data)], capture_output=True,
                              text=True, timeout=60)

    for i, text in enumerate(NEAR_MISSES):
        done = zelvane("put", f"shop:note:plain{i}", text)
        assert done.returncode == 0, (text, done.stderr)
    for i, (rule, text, _) in enumerate(CREDENTIALS):
        refused = zelvane("put", f"shop:note:v{i}", text)
        assert refused.returncode != 0 and f"(rule `{rule}`" in refused.stderr, (text, refused.stderr)
        assert zelvane("put", f"shop:note:v{i}", text, "--allow-secret", rule).returncode == 0
    aws = "akiaiosfodnn7example"
    assert zelvane("put", f"shop:note:{aws}", "plain", "--allow-secret", "aws-access-key").returncode == 0
    assert zelvane("fork", f"ci-{aws}").returncode == 0

    status, _, body = daemon.request("GET", f"/brain/export?preview=1&ns=shop&branch=ci-{aws}", token="read")
    assert status == 200, body
    preview = json.loads(body)
    _, _, html = daemon.request("GET", f"/brain/export?ns=shop&branch=ci-{aws}", token="read")
    for _, _, secret in CREDENTIALS + [(None, None, aws)]:
        assert secret.encode() not in html and secret not in body.decode(), secret
    withheld = {w["where"]: w["rule"] for w in preview["withheld"]}
    for i, (rule, _, _) in enumerate(CREDENTIALS):
        assert withheld[f"entry.shop:note:v{i}.value"] == rule
    assert withheld["branch"] == "aws-access-key"
    assert withheld[f"entry.{WITHHELD} #1"] == "aws-access-key"
    assert preview["branch"] == WITHHELD and aws not in preview["file"]
    data = json.loads(export_data(html.decode())[0])
    for i, text in enumerate(NEAR_MISSES):
        assert data["entries"][f"shop:note:plain{i}"]["value"] == text
