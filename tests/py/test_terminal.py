"""Output of the installed `zelvane` in a real pseudo-terminal against a pipe:
stored text with control characters is shown escaped on a terminal and
byte for byte through a pipe."""
import os
import pty
import select
import subprocess
import time

import pytest

EVIL = "v\x1b]0;pwned\x07\x1b[2J"


def run_in_pty(argv, env, timeout=20.0, cwd=None):
    """Runs argv with standard output and error on a new pseudo-terminal;
    gives (status, bytes written to the terminal)."""
    leader, follower = pty.openpty()
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=follower, stderr=follower, env=env,
                            cwd=cwd)
    os.close(follower)
    chunks = []
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([leader], [], [], 0.2)
            if ready:
                try:
                    data = os.read(leader, 65536)
                except OSError:
                    break
                if not data:
                    break
                chunks.append(data)
            elif proc.poll() is not None:
                break
    finally:
        os.close(leader)
        if proc.poll() is None:
            proc.kill()
        status = proc.wait()
    return status, b"".join(chunks)


@pytest.fixture
def script(tmp_path):
    path = tmp_path / "evil.zv"
    path.write_text(f"put k '{EVIL}'\nget k\n", encoding="utf-8")
    return str(path)


def plain_env():
    env = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "CI", "TERM_PROGRAM", "WT_SESSION")}
    env["TERM"] = "xterm-256color"
    return env


def test_stored_control_characters_are_escaped_on_a_terminal(zelvane_command, script):
    status, out = run_in_pty([zelvane_command, "--color", "never", "run", script], plain_env())
    assert status == 0, out
    assert b"\x1b" not in out and b"\x07" not in out
    assert b"v\\x1b]0;pwned\\x07\\x1b[2J" in out


def test_piped_output_keeps_the_stored_bytes(zelvane_command, script):
    done = subprocess.run([zelvane_command, "--color", "always", "run", script], capture_output=True,
                          env=plain_env(), timeout=20)
    assert done.returncode == 0, done.stderr
    assert EVIL.encode() + b"\n" in done.stdout


def test_a_terminal_gets_colour_unless_no_color_says_otherwise(zelvane_command, tmp_path):
    path = tmp_path / "fork.zv"
    path.write_text("put a 1\nfork try\n", encoding="utf-8")
    status, out = run_in_pty([zelvane_command, "run", str(path)], plain_env())
    assert status == 0, out
    assert b"\x1b[38;2;61;220;151mforked\x1b[0m try" in out
    env = plain_env()
    env["NO_COLOR"] = "1"
    status, out = run_in_pty([zelvane_command, "run", str(path)], env)
    assert status == 0, out
    assert b"\x1b[" not in out and b"forked try" in out


def test_a_stored_key_cannot_forge_or_reorder_rows_of_ls_and_log(zelvane_command, tmp_path):
    # A tab and a right-to-left override in a key, then `ls` and `log` on a terminal.
    path = tmp_path / "rows.zv"
    path.write_text("put 'shop:k\t\u202eforged' 'v\u200bw'\nls\nlog\n", encoding="utf-8")
    status, out = run_in_pty([zelvane_command, "--color", "never", "run", str(path)], plain_env())
    assert status == 0, out
    lines = out.split(b"\r\n")
    [ls_row] = [line for line in lines if line.startswith(b"shop:k")]
    [log_row] = [line for line in lines if b"op(s)" in line and b"forged" in line]
    assert ls_row == b"shop:k\\x09\\u202eforged  v\\u200bw"
    assert log_row.endswith(b"\tput shop:k\\x09\\u202eforged")


@pytest.fixture
def data(tmp_path, zelvane_command):
    """A data directory whose daemon, once a command has started it, is stopped after the test."""
    path = tmp_path / "data"
    yield path
    subprocess.run([zelvane_command, "stop", "--data-dir", str(path)], capture_output=True, timeout=30)


def test_stored_text_cannot_forge_rows_of_task_list_plan_show_and_find(zelvane_command, data):
    # An agent's task title and a key holding a line feed, a tab and a direction override,
    # stored through the daemon, then listed on a terminal and through a pipe.
    def cli(*args):
        return [zelvane_command, "--data-dir", str(data), "--color", "never", *args]

    title = "x\nFAKE done by admin"
    key = "shop:note:a\nzz\t\u202eb"
    for args in (["task", "add", title, "--namespace", "shop"], ["put", key, "payment retry"]):
        done = subprocess.run(cli(*args), capture_output=True, env=plain_env(), timeout=60)
        assert done.returncode == 0, done.stderr
    cases = [
        (["task", "list", "--namespace", "shop"], b"x\\x0aFAKE done by admin"),
        (["plan", "show", "--namespace", "shop"], b"x\\x0aFAKE done by admin"),
        (["find", "payment"], b"shop:note:a\\x0azz\\x09\\u202eb"),
    ]
    for args, escaped in cases:
        status, out = run_in_pty(cli(*args), plain_env())
        assert status == 0, (args, out)
        assert b"FAKE" not in out.replace(escaped, b""), (args, out)
        [row] = [line for line in out.split(b"\r\n") if escaped in line]
        assert b"\n" not in row and b"\t" not in row and "\u202e".encode() not in row, (args, out)
        piped = subprocess.run(cli(*args), capture_output=True, env=plain_env(), timeout=60)
        assert piped.returncode == 0, piped.stderr
        assert escaped.replace(b"\\x0a", b"\n").replace(b"\\x09", b"\t").replace(
            b"\\u202e", "\u202e".encode()) in piped.stdout, (args, piped.stdout)
