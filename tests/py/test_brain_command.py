"""`zelvane brain`: the address of the data directory's daemon, printed and
opened. A recorder script stands in for the browser (named `xdg-open` on
PATH, or through ZELVANE_BROWSER) and writes down the argument vector it was
started with; the recording stand-in of the daemon publishes endpoint
records without a read token or with another page build. Every test stops
the daemon it caused."""
import json
import os
import pathlib
import re
import stat
import subprocess
import sys
import time

import pytest

from build_version import VERSION
from test_daemon_on_demand_cli import data  # noqa: F401 (a fixture)
from test_daemon_on_demand_cli import without_start_lines
from test_daemon_road import base_env, start_fake

ROOT = pathlib.Path(__file__).resolve().parents[2]
OPENING = "opening it in your browser; the address carries this daemon's read token, which dies with the daemon\n"
NOT_OPENING = "open that address in a browser; it carries this daemon's read token, which dies with the daemon\n"


def page_build():
    """The page build id as `sha256sum` gives it over the three page files."""
    files = [ROOT / "assets" / "brain" / name for name in ("index.html", "app.css", "app.js")]
    joined = b"".join(f.read_bytes() for f in files)
    out = subprocess.run(["sha256sum"], input=joined, capture_output=True, check=True).stdout
    return out.split()[0].decode()[:12]


@pytest.fixture
def recorder(tmp_path):
    """A browser stand-in in a directory whose name holds a space; it writes
    its arguments (and the page it was given, when it is a file) as JSON."""
    folder = tmp_path / "my browser"
    folder.mkdir()
    record = tmp_path / "opened.json"
    script = folder / "xdg-open"
    script.write_text(
        f"#!{sys.executable}\n"
        "import json, os, sys\n"
        "args = sys.argv[1:]\n"
        "page = None\n"
        "if args and os.path.isfile(args[-1]):\n"
        "    page = {'text': open(args[-1]).read(), 'mode': os.stat(args[-1]).st_mode & 0o777}\n"
        "fds = sorted(int(n) for n in os.listdir('/proc/self/fd'))\n"
        f"open({str(record)!r} + '.tmp', 'w').write(json.dumps({{'args': args, 'page': page, 'fds': fds,"
        " 'tty': os.isatty(0) or os.isatty(1) or os.isatty(2)}))\n"
        f"os.replace({str(record)!r} + '.tmp', {str(record)!r})\n")
    script.chmod(0o755)
    return script, record


def opened(record, timeout=20):
    deadline = time.monotonic() + timeout
    while not record.exists():
        assert time.monotonic() < deadline, "the browser stand-in was never started"
        time.sleep(0.02)
    return json.loads(record.read_text())


def brain(zelvane_command, data, env, *args):
    return subprocess.run([zelvane_command, "brain", *args, "--data-dir", str(data)], capture_output=True, text=True,
                          env=env, timeout=60)


def test_json_no_open_names_the_address_and_opens_nothing(zelvane_command, data, recorder):
    script, record = recorder
    env = base_env()
    env["PATH"] = f"{script.parent}:{env['PATH']}"
    got = brain(zelvane_command, data, env, "--no-open", "--json")
    assert got.returncode == 0, got.stderr
    line = json.loads(got.stdout)
    assert list(line) == ["url", "port", "opened"]
    endpoint = json.loads((data / "zelvane.endpoint").read_text())
    assert line == {"url": f"http://127.0.0.1:{endpoint['port']}/brain#t={endpoint['read_token']}",
                    "port": endpoint["port"], "opened": False}
    assert re.fullmatch(r"[0-9a-f]{16,128}", endpoint["read_token"])
    assert endpoint["page_build"] == page_build()
    plain = brain(zelvane_command, data, env, "--no-open")
    assert (plain.returncode, plain.stdout) == (0, line["url"] + "\n" + NOT_OPENING)
    time.sleep(0.3)
    assert not record.exists()


def test_the_default_opener_gets_a_private_page_not_the_token(zelvane_command, data, recorder):
    script, record = recorder
    env = base_env()
    env["PATH"] = f"{script.parent}:{env['PATH']}"
    got = brain(zelvane_command, data, env)
    assert got.returncode == 0, got.stderr
    address = got.stdout.splitlines()[0]
    assert got.stdout == address + "\n" + OPENING
    seen = opened(record)
    assert seen["args"] == [str(data / "brain-open.html")]
    assert seen["page"]["mode"] == 0o600
    assert f"location.replace({json.dumps(address)})" in seen["page"]["text"]
    assert seen["fds"] == [0, 1, 2, 3]  # 3 is the listing's own
    assert not seen["tty"]


@pytest.mark.parametrize("value, args, status, error", [
    ("'{script}' --x", ["--x", "{address}"], 0, ""),
    ("  none ", None, 0, ""),
    ("None", None, 1, "zelvane: cannot open a browser (No such file or directory); open the address above yourself\n"),
    ("'\"x", None, 1, "zelvane: ZELVANE_BROWSER could not be parsed: line ends inside an unclosed quote\n"),
    ("   ", ["{address}"], 0, ""),
])
def test_zelvane_browser(zelvane_command, data, recorder, value, args, status, error):
    script, record = recorder
    env = base_env()
    env["PATH"] = f"{script.parent}:{env['PATH']}"  # the default opener, when used, is the recorder too
    env["ZELVANE_BROWSER"] = value.format(script=script)
    got = brain(zelvane_command, data, env)
    assert (got.returncode, without_start_lines(got.stderr)) == (status, error)
    address = got.stdout.splitlines()[0]
    assert got.stdout == address + "\n" + OPENING
    if args is None:
        time.sleep(0.3)
        assert not record.exists()
        return
    seen = opened(record)
    if value.strip():
        assert seen["args"] == [a.format(address=address) for a in args]
    else:  # white space only is the default opener
        assert seen["args"] == [str(data / "brain-open.html")]


@pytest.mark.parametrize("endpoint, error", [
    ({"read_token": None}, "the running daemon published no read token, so it is older than this command; "
                           "run `zelvane stop`, then try again"),
    ({}, "the running daemon (process {pid}) published no page build, so it is older than this command; "
         "run `zelvane stop`, then try again"),
    ({"page_build": "0123456789ab"},
     "the running daemon (process {pid}) serves page build 0123456789ab, and this command carries page build "
     "{ours}: it was started from another build of Zelvane {version}, probably before this binary was rebuilt. "
     "Run `zelvane stop`, then try again"),
])
def test_an_older_or_other_daemon_is_named(zelvane_command, tmp_path, recorder, endpoint, error):
    script, record = recorder
    data = tmp_path / "fake-data"
    data.mkdir()
    fake = start_fake(tmp_path / "requests.ndjson", data, "--endpoint", json.dumps(endpoint))
    try:
        env = base_env()
        env["PATH"] = f"{script.parent}:{env['PATH']}"
        got = brain(zelvane_command, data, env)
        want = error.format(pid=fake.pid, ours=page_build(), version=VERSION)
        assert (got.returncode, got.stdout, got.stderr) == (1, "", f"zelvane: {want}\n")
        assert not record.exists()
    finally:
        fake.kill()
        fake.wait()
