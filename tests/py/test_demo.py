"""`zelvane demo` through the installed command: a throwaway store under a
test's own TMPDIR, a real daemon of its own, the nine chapters, Ctrl+C in a
real terminal (tmux), the Brain's routes while the page stays open, and the
ways a run can fail. After every run no `zelvane-demo-*` directory is left
in TMPDIR and no daemon runs for one."""
import json
import os
import re
import signal
import subprocess
import sys
import time
import urllib.request

import pytest

from test_daemon_road import base_env

CHAPTERS = [
    ("Agents are nodes too",
     "The first client connects and the engine serves its first briefing: empty, because nothing is stored yet."),
    ("A decision, and the fact it rests on",
     "The agent stores a fact tied to a file, then a decision that cites it. The edge runs from the file to the "
     "fact, and the pulse from the agent."),
    ("Coordination without an orchestrator",
     "It writes a plan and claims the first ready task. The plan is data in the store; the engine knows what is "
     "ready, what is blocked, and who holds what."),
    ("A dead end becomes a lesson",
     "The agent forks, tries storing cards for refunds, and the attempt breaks the no-card-data rule. The fork is "
     "discarded; one line survives, wired to the decision it violated."),
    ("The handoff",
     "Before stopping, the agent leaves a note: where things stand, what is next, what is blocking. It waits for "
     "someone to pick it up."),
    ("Another client picks it up",
     "The second client connects. The engine builds a briefing from the handoff, the decision, the fact and the "
     "lesson, and it claims the next task. Nobody pasted anything."),
    ("The engine notices",
     "A source file changed: the fact is stale, and the amber pulse runs from the file back to what depended on "
     "it. Then two branches disagree on one decision, and the engine flags it. It fixes nothing; it points."),
    ("A second session of the same client",
     "The next day, a fresh session of the first client resumes. Its briefing is only what changed since it last "
     "looked."),
    ("Every node is a door",
     "Drag the timeline to see the graph as it was. Search memory the way agents do. Click any node for its value, "
     "its sources, its history and what it is connected to. None of it changes anything."),
]
DIM = "\x1b[38;2;28;114;147m"
SUB_BOLD = "\x1b[1;38;2;158;179;194m"
RESET = "\x1b[0m"
THROWAWAY = re.compile(r"a throwaway store in (.*/zelvane-demo-[A-Za-z0-9]{6}); your own memory is not touched")
ADDRESS = re.compile(r"http://127\.0\.0\.1:(\d+)/brain#t=([0-9a-f]+)")
OPEN_YOURSELF = "open that address in a browser, then watch it here"
STAYS_OPEN = "the page stays open on this store; press Ctrl+C to finish and remove it"
STOPPING = "stopping the demo's daemon and removing its store"
DONE = "done; nothing was kept"


def chapters(count=9, paint=lambda role, text: text):
    return "".join(f"\n{paint(DIM, f'{i + 1}/9')} {paint(SUB_BOLD, title)}\n{narration}\n"
                   for i, (title, narration) in enumerate(CHAPTERS[:count]))


@pytest.fixture
def tmpdir_(tmp_path):
    folder = tmp_path / "tmp"
    folder.mkdir()
    yield folder
    assert_nothing_left(folder)


def assert_nothing_left(folder):
    assert [p.name for p in folder.iterdir() if p.name.startswith("zelvane-demo-")] == []
    # A stop returns once the daemon has let its directory go; the process
    # may still be a moment from its end.
    def running():
        return subprocess.run(["pgrep", "-f", f"serve --data-dir {folder}/zelvane-demo-"], capture_output=True,
                              text=True).stdout
    deadline = time.monotonic() + 10
    while running() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert running() == "", "a demo daemon is still running"


@pytest.fixture
def demo_env(tmp_path, tmpdir_):
    env = base_env()
    env["TMPDIR"] = str(tmpdir_)
    policy = tmp_path / "policy.toml"
    policy.write_text("")
    env["ZELVANE_POLICY_FILE"] = str(policy)
    env["ZELVANE_BROWSER"] = "none"
    return env


def demo(zelvane_command, env, *args, timeout=120):
    return subprocess.run([zelvane_command, "demo", *args], capture_output=True, text=True, env=env,
                          timeout=timeout)


def expected_run(stdout, count=9, paint=lambda role, text: text, opener=(OPEN_YOURSELF,)):
    """The whole output of a run that plays to the end and does not wait."""
    lines = stdout.split("\n")
    temp = THROWAWAY.fullmatch(lines[0].removeprefix(DIM).removesuffix(RESET)).group(1)
    address = lines[1]
    assert ADDRESS.fullmatch(address), address
    notes = "".join(paint(DIM, n) + "\n" for n in opener)
    return (paint(DIM, f"a throwaway store in {temp}; your own memory is not touched") + "\n" + address + "\n" +
            notes + chapters(count, paint) + "\n" + paint(DIM, STOPPING) + "\n" + paint(DIM, DONE) + "\n")


def test_a_fast_run_prints_the_notes_the_address_and_nine_chapters(zelvane_command, demo_env, tmpdir_):
    got = demo(zelvane_command, demo_env, "--no-open", "--fast", "--exit")
    assert (got.returncode, got.stderr) == (0, "")
    assert got.stdout == expected_run(got.stdout)
    assert THROWAWAY.match(got.stdout).group(1).startswith(f"{tmpdir_}/zelvane-demo-")


@pytest.mark.parametrize("args, painted", [
    (["--json"], False),
    (["--color", "always"], True),
    (["--color", "always", "--json"], False),
])
def test_paint_follows_color_and_json_never_paints(zelvane_command, demo_env, args, painted):
    got = demo(zelvane_command, demo_env, "--no-open", "--fast", "--exit", *args)
    assert (got.returncode, got.stderr) == (0, "")
    paint = (lambda role, text: role + text + RESET) if painted else (lambda role, text: text)
    assert got.stdout == expected_run(got.stdout, paint=paint)


@pytest.mark.parametrize("value", ["A", ",", " , ", "", ",,,"])
def test_agents_needs_two_names_and_nothing_is_made(zelvane_command, demo_env, value):
    got = demo(zelvane_command, demo_env, "--agents", value, "--fast", "--exit")
    assert (got.returncode, got.stdout, got.stderr) == (
        1, "", "zelvane: --agents needs two names, separated by a comma\n")


def test_a_policy_without_the_brain_refuses_before_anything_is_made(zelvane_command, demo_env, tmp_path):
    policy = tmp_path / "off.toml"
    policy.write_text("brain = false\n")
    demo_env["ZELVANE_POLICY_FILE"] = str(policy)
    got = demo(zelvane_command, demo_env, "--fast", "--exit")
    assert (got.returncode, got.stdout) == (1, "")
    assert got.stderr.startswith("zelvane: The Brain ") and f"machine policy at {policy}" in got.stderr


@pytest.mark.parametrize("make, cause", [
    (lambda p: None, "No such file or directory"),
    (lambda p: p.write_text("a file"), "Not a directory"),
])
def test_a_temporary_folder_that_cannot_hold_the_directory(zelvane_command, demo_env, tmp_path, make, cause):
    folder = tmp_path / "elsewhere"
    make(folder)
    demo_env["TMPDIR"] = str(folder)
    got = demo(zelvane_command, demo_env, "--fast", "--exit")
    assert (got.returncode, got.stdout, got.stderr) == (
        1, "", f"zelvane: cannot make a temporary directory: {cause}\n")


@pytest.mark.skipif(os.geteuid() == 0, reason="root writes into a read-only folder")
def test_a_read_only_temporary_folder(zelvane_command, demo_env, tmp_path):
    folder = tmp_path / "ro"
    folder.mkdir(mode=0o500)
    demo_env["TMPDIR"] = str(folder)
    got = demo(zelvane_command, demo_env, "--fast", "--exit")
    assert (got.returncode, got.stderr) == (1, "zelvane: cannot make a temporary directory: Permission denied\n")


def test_a_launch_that_exits_at_once_is_the_start_error(zelvane_command, demo_env, tmpdir_):
    demo_env["ZELVANE_LAUNCH"] = json.dumps(["/bin/false"])
    got = demo(zelvane_command, demo_env, "--fast", "--exit")
    assert got.returncode == 1
    assert THROWAWAY.fullmatch(got.stdout.rstrip("\n"))
    assert got.stderr.startswith("zelvane: cannot start the Zelvane daemon: "), got.stderr


def test_a_browser_that_cannot_be_opened_is_a_note(zelvane_command, demo_env):
    demo_env["ZELVANE_BROWSER"] = "/nonexistent/browser"
    got = demo(zelvane_command, demo_env, "--fast", "--exit")
    assert (got.returncode, got.stderr) == (0, "")
    failed = "cannot open a browser (No such file or directory); open the address above yourself"
    assert got.stdout == expected_run(got.stdout, opener=(failed, OPEN_YOURSELF))


def test_the_default_opener_gets_the_private_page_in_the_store(zelvane_command, demo_env, tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    record = tmp_path / "opened.json"
    opener = bin_dir / "xdg-open"
    opener.write_text(f"#!{sys.executable}\nimport json, sys\n"
                      f"open({str(record)!r}, 'w').write(json.dumps(sys.argv[1:]))\n")
    opener.chmod(0o755)
    del demo_env["ZELVANE_BROWSER"]
    demo_env["PATH"] = f"{bin_dir}:{demo_env['PATH']}"
    got = demo(zelvane_command, demo_env, "--fast", "--exit")
    assert (got.returncode, got.stderr) == (0, "")
    assert got.stdout == expected_run(got.stdout, opener=())
    deadline = time.monotonic() + 20
    while not record.exists():
        assert time.monotonic() < deadline, "the opener was never started"
        time.sleep(0.02)
    temp = THROWAWAY.match(got.stdout).group(1)
    assert json.loads(record.read_text()) == [f"{temp}/store/brain-open.html"]


def test_a_tool_call_flagged_as_an_error_ends_the_run(zelvane_command, demo_env, tmp_path):
    """The launch prepares the store first (beside it, so that the demo sees only the daemon it asked for):
    a branch `try-refunds` exists, so chapter 4's fork is refused."""
    wrapper = tmp_path / "launch.sh"
    wrapper.write_text("#!/bin/sh\nunset ZELVANE_LAUNCH\nprep=\"$3.prep\"\n"
                       f"'{zelvane_command}' fork try-refunds --data-dir \"$prep\" >/dev/null 2>&1 &&\n"
                       f"'{zelvane_command}' stop --data-dir \"$prep\" >/dev/null 2>&1 &&\n"
                       "find \"$prep\" -maxdepth 1 -type f ! -name zelvane-daemon.log -exec mv {} \"$3\" ';' &&\n"
                       f"exec '{zelvane_command}' \"$@\"\n")
    wrapper.chmod(0o755)
    demo_env["ZELVANE_LAUNCH"] = json.dumps([str(wrapper)])
    got = demo(zelvane_command, demo_env, "--no-open", "--fast", "--exit")
    assert got.returncode == 1
    assert re.fullmatch(r"zelvane: `zelvane_fork` failed: .*try-refunds.*\n", got.stderr), got.stderr
    head = "\n".join(got.stdout.split("\n")[:3]) + "\n"
    assert got.stdout == head + chapters(4)


def read_until(stream, wanted, timeout=90):
    """The lines of `stream` up to and including the first that holds `wanted`."""
    lines = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = stream.readline()
        if not line:
            break
        lines.append(line)
        if wanted in line:
            return lines
    raise AssertionError(f"{wanted!r} never came; got {lines!r}")


def start_demo(zelvane_command, env, *args):
    return subprocess.Popen([zelvane_command, "demo", "--no-open", *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=env)


@pytest.mark.parametrize("moment, presses, sig", [
    ("3/9 ", 1, signal.SIGINT), (STAYS_OPEN, 1, signal.SIGINT), (STAYS_OPEN, 2, signal.SIGINT),
    ("3/9 ", 1, signal.SIGHUP), (STAYS_OPEN, 1, signal.SIGHUP),
])
def test_ctrl_c_stops_the_daemon_and_removes_the_store(zelvane_command, demo_env, moment, presses, sig):
    # A closed terminal (SIGHUP) ends the run as Ctrl-C does.
    proc = start_demo(zelvane_command, demo_env)
    try:
        read_until(proc.stdout, moment)
        for _ in range(presses):
            proc.send_signal(sig)
            time.sleep(0.01)
        rest, err = proc.communicate(timeout=60)
    finally:
        proc.kill()
    assert (proc.returncode, err) == (0, "")
    assert rest.endswith(f"\n{STOPPING}\n{DONE}\n")
    if moment != STAYS_OPEN:
        assert "4/9 " not in rest and STAYS_OPEN not in rest


def test_a_run_removes_what_killed_runs_left_and_only_that(zelvane_command, demo_env, tmpdir_):
    # A run killed outright leaves its directory; the next run removes those
    # whose store nobody holds any more, and nothing else.
    import fcntl
    def left(name, lock=True):
        store = tmpdir_ / name / "store"
        store.mkdir(parents=True)
        (store / "zelvane.wal").write_bytes(b"x")
        if lock:
            (store / "zelvane.lock").write_text("")
        return store
    left("zelvane-demo-dead01")
    left("zelvane-demo-Dead02")
    starting = left("zelvane-demo-start1", lock=False)
    held = left("zelvane-demo-held01")
    other = left("zelvane-demo-notours")  # not the form of a demo's name
    holder = open(held / "zelvane.lock", "rb")
    fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
    try:
        got = demo(zelvane_command, demo_env, "--no-open", "--fast", "--exit")
        assert (got.returncode, got.stderr) == (0, "")
        assert sorted(p.name for p in tmpdir_.iterdir()) == [
            "zelvane-demo-held01", "zelvane-demo-notours", "zelvane-demo-start1"]
    finally:
        holder.close()
    for store in (starting, held, other):
        assert (store / "zelvane.wal").read_bytes() == b"x"
        subprocess.run(["rm", "-rf", str(store.parent)], check=True)


def test_a_closed_standard_output_stops_the_daemon_and_removes_the_store(zelvane_command, demo_env):
    demo_env["ZELVANE_BROWSER"] = "none"
    proc = subprocess.Popen([zelvane_command, "demo"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=demo_env)
    try:
        read_until(proc.stdout, "/brain#t=")
        proc.stdout.close()
        err = proc.stderr.read()
        proc.wait(timeout=60)
    finally:
        proc.kill()
    # A reader that went away ends the command quietly, as it does for every command; the
    # fixture then finds no daemon and no demo directory left behind.
    assert (proc.returncode, err) == (0, "")


def styled_lines(captured):
    """The pane's lines as lists of (character, (foreground colour or None, bold)), following the
    SGR sequences that `tmux capture-pane -e` writes (it carries a style across line ends)."""
    fg, bold, lines, line = None, False, [], []
    for token in re.findall(r"\x1b\[([0-9;]*)m|(\n)|(.)", captured, re.S):
        codes, newline, char = token
        if newline:
            lines.append(line)
            line = []
        elif char:
            line.append((char, (fg, bold)))
        else:
            params = [int(p) if p else 0 for p in codes.split(";")]
            while params:
                code = params.pop(0)
                if code == 0:
                    fg, bold = None, False
                elif code == 1:
                    bold = True
                elif code == 22:
                    bold = False
                elif code == 39:
                    fg = None
                elif code == 38 and params[:1] == [2]:
                    fg, params = tuple(params[1:4]), params[4:]
    return lines + [line]


def brain_get(port, token, route):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{route}",
                                     headers={"Authorization": f"Bearer {token}"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read())


def test_in_a_terminal_the_page_shows_the_scenario_and_ctrl_c_ends_it(zelvane_command, demo_env, tmp_path):
    """The whole run with its pauses in tmux: the colours of the chapters, the Brain's routes and the event
    stream while the page stays open, the keep-alive request of the wait, then Ctrl+C."""
    status = tmp_path / "status"
    runner = tmp_path / "runner.py"
    runner.write_text(
        "import signal, subprocess, sys\n"
        "signal.signal(signal.SIGINT, lambda *a: None)\n"
        f"done = subprocess.run([{zelvane_command!r}, 'demo', '--no-open', '--agents', 'claude code,cursor'])\n"
        f"open({str(status)!r}, 'w').write(str(done.returncode))\n"
        "import time; time.sleep(600)\n")
    session = f"zelvane-demo-test-{os.getpid()}"
    env_args = [a for k, v in demo_env.items() if k not in ("TMUX", "TMUX_PANE") for a in ("-e", f"{k}={v}")]
    subprocess.run(["tmux", "-L", session, "new-session", "-d", "-s", session, "-x", "400", "-y", "100",
                    *env_args, sys.executable, str(runner)], check=True, env=demo_env)

    def pane(escapes=False):
        return subprocess.run(["tmux", "-L", session, "capture-pane", "-p", "-J", "-S", "-", "-t", session,
                               *(["-e"] if escapes else [])], capture_output=True, text=True, check=True).stdout

    def wait_for(text, timeout=90):
        deadline = time.monotonic() + timeout
        while text not in pane():
            assert time.monotonic() < deadline, f"{text!r} never came:\n{pane()}"
            time.sleep(0.1)

    events = None
    try:
        wait_for("/brain#t=")
        port, token = ADDRESS.search(pane()).groups()
        events = subprocess.Popen(["curl", "-sN", "-H", f"Authorization: Bearer {token}",
                                   f"http://127.0.0.1:{port}/events"], stdout=subprocess.PIPE, text=True)
        wait_for(STAYS_OPEN)

        lines = styled_lines(pane(escapes=True))
        for i, (title, narration) in enumerate(CHAPTERS):
            heading = next(l for l in lines if "".join(c for c, _ in l) == f"{i + 1}/9 {title}")
            counter = len(f"{i + 1}/9")
            assert {style for _, style in heading[:counter]} == {((28, 114, 147), False)}
            assert {style for _, style in heading[counter + 1:]} == {((158, 179, 194), True)}
            body = next(l for l in lines if "".join(c for c, _ in l) == narration)
            assert {style for _, style in body} == {(None, False)}

        summary = brain_get(port, token, "/brain/summary?ns=shop")
        attention = brain_get(port, token, "/brain/attention?ns=shop")["attention"]
        graph = brain_get(port, token, "/brain/graph?ns=shop")
        assert summary["branches"] == ["main", "try-eu"]
        [handoff] = summary["handoffs"]
        assert handoff["summary"] == "checkout works, refunds next; blocked on a sandbox account"
        assert handoff["picked_up"]["to"].lower() == "cursor"
        assert [l["lesson"] for l in summary["lessons"]] == [
            "storing cards for refunds breaks decision:payments: no card data on our servers"]
        refunds = next(t for t in summary["tasks"] if t["id"] == "refunds")
        assert (refunds["status"], refunds["held_by"]) == ("claimed", "cursor")
        kinds = {item["kind"]: item for item in attention}
        assert kinds["stale_fact"]["keys"] == ["shop:fact:auth-entry"]
        assert kinds["conflicting_decisions"]["keys"] == ["shop:decision:payments"]
        assert " on main" in kinds["conflicting_decisions"]["detail"]
        assert " on try-eu" in kinds["conflicting_decisions"]["detail"]
        assert "src/auth/login.rs" in json.dumps(graph)

        # The wait keeps the daemon busy: a `branches` call within 30 s.
        deadline = time.monotonic() + 40
        seen = []
        while time.monotonic() < deadline:
            line = events.stdout.readline()
            seen.append(line)
            if '"branches"' in line:
                break
        else:
            raise AssertionError("no keep-alive request during the wait")
        clients = {json.loads(l).get("client") for l in seen if l.startswith("{")}
        assert {"Claude Code", "cursor", "zelvane-cli"} <= clients, seen  # display names where the registry has one

        subprocess.run(["tmux", "-L", session, "send-keys", "-t", session, "C-c"], check=True)
        deadline = time.monotonic() + 60
        while not status.exists():
            assert time.monotonic() < deadline, pane()
            time.sleep(0.1)
        assert status.read_text() == "0"
        assert pane().rstrip().endswith(f"{STOPPING}\n{DONE}")
    finally:
        if events:
            events.kill()
            events.wait()
        if not status.exists():  # a failed check: let the demo clean up before the terminal goes
            subprocess.run(["tmux", "-L", session, "send-keys", "-t", session, "C-c"], capture_output=True)
            deadline = time.monotonic() + 30
            while not status.exists() and time.monotonic() < deadline:
                time.sleep(0.1)
        subprocess.run(["tmux", "-L", session, "kill-server"], capture_output=True)
