"""The road of a store operation from the command line to the daemon.

A recording stand-in for the daemon (fake_daemon.py), which the command
starts through ZELVANE_LAUNCH, shows the exact bytes of each `Call` the
command sends to /cli, with the source hashes checked against `b3sum` over
the same bytes; a stand-in of another version shows the clash; a slow one
shows the progress lines, plain and on a terminal. The real daemon runs the
operations whose last step happens on the command's side: `plan write` and
`task done` with its acceptance command. Every test stops the daemons it
caused."""
import json
import os
import pathlib
import subprocess
import sys
import time

import pytest

from build_version import VERSION
from test_daemon_on_demand_cli import STARTING, data, without_start_lines  # noqa: F401 (data: a fixture)
from test_terminal import run_in_pty

FAKE = pathlib.Path(__file__).with_name("fake_daemon.py")
TOKEN = "f" * 64


@pytest.fixture
def project(tmp_path):
    """A git repository whose top-level directory is named shop."""
    path = tmp_path / "shop"
    path.mkdir()
    subprocess.run(["git", "init", "-q", str(path)], check=True)
    return path


@pytest.fixture
def record(tmp_path):
    return tmp_path / "requests.ndjson"


def base_env():
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZELVANE_")}
    for k in ("NO_COLOR", "CI", "TERM_PROGRAM", "WT_SESSION"):
        env.pop(k, None)
    return env


def fake_env(record, *options, **extra):
    env = base_env()
    env["ZELVANE_LAUNCH"] = json.dumps([sys.executable, str(FAKE), "--record", str(record), *options])
    env.update(extra)
    return env


def start_fake(record, data, *options):
    """A stand-in started by the test itself, as another client's daemon."""
    fake = subprocess.Popen([sys.executable, str(FAKE), "--record", str(record), *options, "serve", "--data-dir",
                             str(data)], stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while not (data / "zelvane.endpoint").exists() and time.monotonic() < deadline:
        time.sleep(0.02)
    return fake


def run(zelvane_command, *args, data, cwd, env, timeout=60):
    return subprocess.run([zelvane_command, *args, "--data-dir", str(data)], capture_output=True, text=True,
                          cwd=cwd, env=env, timeout=timeout)


def requests(record):
    if not record.exists():
        return []
    return [json.loads(line) for line in record.read_text().splitlines()]


def b3sum_of_source(path):
    """The hash of a source file: BLAKE3 over its bytes, then its size as
    eight little-endian bytes."""
    content = path.read_bytes()
    done = subprocess.run(["b3sum", "--no-names"], input=content + len(content).to_bytes(8, "little"),
                          capture_output=True, check=True)
    return done.stdout.decode().strip()


def put(key, value, sources="[]", hashes="null", ns='"shop"'):
    return ('{"branch":"main","command":{"Put":{"key":"%s","value":"%s","importance":null,"embedding":null,'
            '"ttl_commits":null,"meta":[],"sources":%s,"source_hashes":%s,"allow_secret":null}},"namespace":%s}'
            % (key, value, sources, hashes, ns))


def test_a_put_is_one_call_with_the_exact_bytes(zelvane_command, project, data, record):
    done = run(zelvane_command, "put", "shop:fact:auth-entry", "hello", data=data, cwd=project, env=fake_env(record))
    assert done.returncode == 0, done.stderr
    assert done.stderr.startswith(STARTING)
    assert (done.stdout, without_start_lines(done.stderr)) == ("recorded\n", "")
    [sent] = requests(record)
    assert sent == {"route": "/cli", "authorization": f"Bearer {TOKEN}", "content_type": "application/json",
                    "body": put("shop:fact:auth-entry", "hello")}


@pytest.mark.parametrize("args, command", [
    (["get", "k"], '{"Get":{"key":"k"}}'),
    (["del", "k"], '{"Del":{"key":"k"}}'),
    (["ls", "shop:"], '{"Ls":{"prefix":"shop:","limit":null,"full":false}}'),
    (["fork", "try", "--from", "main"], '{"Fork":{"name":"try","from":"main","at_seq":null}}'),
    (["task", "claim", "t1", "--lease", "60"],
     '{"Task":{"action":{"Claim":{"id":"t1","lease":60}},"namespace":null,"allow_secret":null}}'),
])
def test_each_operation_sends_its_command(zelvane_command, project, data, record, args, command, tmp_path):
    values = tmp_path / "values.json"
    values.write_text('{"k": "v"}')
    done = run(zelvane_command, "--branch", "dev", *args, data=data, cwd=project,
               env=fake_env(record, "--values", str(values)))
    assert done.returncode == 0, done.stderr
    [sent] = requests(record)
    assert sent["body"] == '{"branch":"dev","command":%s,"namespace":"shop"}' % command


def test_a_refusal_is_the_error_line(zelvane_command, project, data, record, tmp_path):
    values = tmp_path / "values.json"
    values.write_text('{"odd": null}')
    env = fake_env(record, "--values", str(values))
    for key, error in (("missing", "no key missing"), ("odd", "the daemon refused the operation")):
        done = run(zelvane_command, "get", key, data=data, cwd=project, env=env)
        assert (done.returncode, done.stdout) == (1, "")
        assert done.stderr.endswith(f"zelvane: {error}\n")
    done = run(zelvane_command, "--json", "get", "missing", data=data, cwd=project, env=env)
    assert (done.returncode, done.stderr) == (1, '{"error":"no key missing"}\n')


def test_answers_that_are_not_the_daemons_are_refused(zelvane_command, project, data, record, tmp_path):
    values = tmp_path / "values.json"
    values.write_text(json.dumps({
        "huge": {"status": 200, "headers": {"Content-Type": "application/json"}, "body": "x" * 1024,
                 "times": 65 * 1024},
        "moved": {"status": 302, "headers": {"Location": "/cli"}, "body": ""},
        "plain": {"status": 500, "body": "boom"},
        "refused": {"status": 401, "body": "no"},
    }))
    env = fake_env(record, "--values", str(values))
    cases = [  # (key, the error line's start, its end)
        ("huge", "zelvane: the answer could not be read: the answer is larger than 64 MiB; ask for less at once "
                 "(`--limit`, a narrower prefix)\n", ""),
        ("moved", "zelvane: the daemon answered HTTP 302 with something that is not JSON (", "): \n"),
        ("plain", "zelvane: the daemon answered HTTP 500 with something that is not JSON (", "): boom\n"),
        ("refused", "zelvane: the daemon rejected the token; it may have been restarted\n", ""),
    ]
    for key, start, end in cases:
        done = run(zelvane_command, "get", key, data=data, cwd=project, env=env)
        assert (done.returncode, done.stdout) == (1, ""), key
        line = without_start_lines(done.stderr)
        assert line.startswith(start) and line.endswith(end) and line.count("\n") == 1, (key, line)
    # Each get was one request: the redirect was not followed.
    assert [json.loads(r["body"])["command"]["Get"]["key"] for r in requests(record)] == [k for k, _, _ in cases]


@pytest.mark.parametrize("word, shown", [("nan", "NaN"), ("inf", "inf"), ("-Infinity", "-inf")])
def test_an_importance_that_json_cannot_carry_is_refused_on_both_roads(zelvane_command, project, data, record,
                                                                       word, shown):
    error = f"zelvane: importance must be in [0, 1] and not NaN, got {shown}\n"
    for road in ([], ["--ephemeral"]):
        done = run(zelvane_command, *road, "put", "shop:note:a", "v", "--importance", word, data=data, cwd=project,
                   env=fake_env(record))
        assert (done.returncode, done.stdout) == (1, ""), road
        assert done.stderr.endswith(error), road
    assert requests(record) == []


def test_an_unresolvable_namespace_is_sent_as_null(zelvane_command, project, data, record):
    env = fake_env(record, ZELVANE_NAMESPACE="Not A Namespace!")
    done = run(zelvane_command, "put", "k", "v", data=data, cwd=project, env=env)
    assert done.returncode == 0, done.stderr
    assert requests(record)[0]["body"] == put("k", "v", ns="null")


def test_a_put_with_sources_carries_their_hashes(zelvane_command, project, data, record):
    (project / "src" / "auth").mkdir(parents=True)
    login = project / "src" / "auth" / "login.rs"
    login.write_bytes(b"fn login() {}\n\xff binary tail")
    readme = project / "README"
    readme.write_text("")
    done = run(zelvane_command, "put", "shop:fact:auth", "v", "--source", "src/auth/login.rs", "--source", "README",
               "--source", "gone.txt", "--source", "src\\auth\\login.rs", data=data, cwd=project,
               env=fake_env(record))
    assert done.returncode == 0, done.stderr
    [sent] = requests(record)
    # The paths as typed; their hashes by path in byte order, each path once,
    # null for a file that cannot be read.
    hashes = '{"README":"%s","gone.txt":null,"src/auth/login.rs":"%s"}' % (b3sum_of_source(readme),
                                                                          b3sum_of_source(login))
    sources = '["src/auth/login.rs","README","gone.txt","src\\\\auth\\\\login.rs"]'
    assert sent["body"] == put("shop:fact:auth", "v", sources=sources, hashes=hashes)


def test_a_source_outside_the_project_is_refused_before_anything_is_sent(zelvane_command, project, data, record):
    done = run(zelvane_command, "put", "k", "v", "--source", "../secret", data=data, cwd=project,
               env=fake_env(record))
    assert done.returncode == 1 and done.stderr.startswith(STARTING + "zelvane: ")
    assert requests(record) == []


def test_task_done_sends_its_acceptance_run_here(zelvane_command, project, data, record, tmp_path):
    # The task as the daemon would hold it: its acceptance command is in the
    # project's plan file, which is what lets it run.
    (project / "zelvane-plan.toml").write_text(
        'description = "p"\n\n[[task]]\nid = "t1"\ntitle = "Build"\naccept = "echo checked; exit 3"\n')
    record_value = {"id": "t1", "title": "Build", "status": "claimed", "accept": "echo checked; exit 3",
                    "plan_file": "zelvane-plan.toml"}
    values = tmp_path / "values.json"
    values.write_text(json.dumps({"shop:task:t1": json.dumps(record_value)}))
    done = run(zelvane_command, "task", "done", "t1", data=data, cwd=project,
               env=fake_env(record, "--values", str(values)))
    assert done.returncode == 0, done.stderr
    lookup, sent = requests(record)
    assert lookup["body"] == '{"branch":"main","command":{"Get":{"key":"shop:task:t1"}},"namespace":"shop"}'
    assert sent["body"].startswith('{"branch":"main","command":{"Task":{"action":{"Done":{"id":"t1","fork":null,'
                                   '"acceptance":{"command":"echo checked; exit 3","exit_code":3,"timed_out":false,')
    acceptance = json.loads(sent["body"])["command"]["Task"]["action"]["Done"]["acceptance"]
    assert list(acceptance) == ["command", "exit_code", "timed_out", "seconds", "output"]
    assert "checked" in acceptance["output"]


def test_task_done_of_a_task_the_daemon_does_not_know_goes_without_acceptance(zelvane_command, project, data,
                                                                              record):
    done = run(zelvane_command, "task", "done", "t9", data=data, cwd=project, env=fake_env(record))
    assert done.returncode == 0, done.stderr
    lookup, sent = requests(record)
    assert json.loads(lookup["body"])["command"] == {"Get": {"key": "shop:task:t9"}}
    assert json.loads(sent["body"])["command"]["Task"]["action"]["Done"].get("acceptance") is None


@pytest.mark.parametrize("launch", ["[]", "not json", '["ok", 5]', "{}"])
def test_a_launch_setting_that_is_not_a_list_of_texts_is_ignored(zelvane_command, project, data, launch):
    env = dict(base_env(), ZELVANE_LAUNCH=launch)
    done = run(zelvane_command, "put", "k", "v", data=data, cwd=project, env=env)
    assert done.stderr.startswith(STARTING)
    assert (done.returncode, without_start_lines(done.stderr)) == (0, "")
    first = (data / "zelvane-daemon.log").read_text().splitlines()[0]
    assert first.startswith("zelvane: starting the daemon: /") and "fake_daemon" not in first
    assert run(zelvane_command, "get", "k", data=data, cwd=project, env=env).stdout == "v\n"


def test_a_daemon_of_another_version_is_refused_and_left_running(zelvane_command, project, data, record):
    for version, shown in (("0.2.9", "0.2.9"), ("none", "unknown")):
        fake = start_fake(record, data, "--version", version)
        try:
            done = run(zelvane_command, "put", "k", "v", data=data, cwd=project, env=base_env())
            assert done.returncode == 1
            assert done.stderr == (
                f"zelvane: a Zelvane daemon from version {shown} already owns {data}, and this is version {VERSION}.\n"
                "Two versions must not share one store: the formats they write need not match, and guessing is how "
                "data gets corrupted.\nRun `zelvane stop` to shut the running one down, then try again. After an "
                "upgrade through a package installer, any tool still running the old `zelvane mcp` keeps the old "
                "version until that tool is restarted.\n")
            assert requests(record) == [] and fake.poll() is None
            stop = run(zelvane_command, "stop", data=data, cwd=project, env=base_env())
            assert stop.returncode == 0, stop.stderr
            assert fake.wait(timeout=10) == 0
        finally:
            fake.kill()
            fake.wait()
        record.unlink(missing_ok=True)


CANNOT = "zelvane: cannot start the Zelvane daemon: "
WHAT_TO_DO = ("  What to do: run that command yourself to see it fail in front of you; run `zelvane doctor` to see the "
              "state of the data directory; and if this machine is simply slow to start a new program (an antivirus "
              "scan of a new executable, say), allow longer with ZELVANE_START_TIMEOUT=180 and try again.\n")


@pytest.mark.parametrize("setting, error", [
    ({"ZELVANE_LAUNCH": '[""]'}, "there is no command to start a daemon with"),
    ({"ZELVANE_LAUNCH": '["/nonexistent/zelvane"]'}, "No such file or directory"),
    ({"ZELVANE_SPAWN_VIA": '["/nonexistent/helper"]'}, "cannot run the spawn helper: No such file or directory"),
    ({"ZELVANE_SPAWN_VIA": '["sh", "-c", "echo \'  it broke  \' >&2; exit 4"]'}, "the spawn helper failed: it broke"),
])
def test_a_start_that_fails_at_once_says_why(zelvane_command, project, data, setting, error):
    done = run(zelvane_command, "ls", data=data, cwd=project, env=dict(base_env(), **setting))
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == STARTING + CANNOT + error + "\n"


def test_a_daemon_that_never_names_its_port_is_explained_with_the_log_tail(zelvane_command, project, data,
                                                                          record):
    env = fake_env(record, "--chatter", "20", "--delay", "60", ZELVANE_START_TIMEOUT="1")
    done = run(zelvane_command, "ls", data=data, cwd=project, env=env)
    assert done.returncode == 1
    tried = " ".join([sys.executable, str(FAKE), "--record", str(record), "--chatter", "20", "--delay", "60", "serve",
                      "--data-dir", str(data), "--port", "0", "--idle-timeout", "600"])
    log = data / "zelvane-daemon.log"
    assert done.stderr == (
        STARTING + CANNOT + "the Zelvane daemon did not start within 1s (no endpoint file appeared).\n"
        f"  Tried: {tried}\n  Its own output is in {log}, which ends:\n" +
        "".join(f"      fake line {i}\n" for i in range(13, 21)) + WHAT_TO_DO)


def test_a_daemon_that_holds_the_directory_without_a_port_is_explained(zelvane_command, project, data, record):
    first = start_fake(record, data, "--port-later", "60")
    try:
        env = fake_env(record, ZELVANE_START_TIMEOUT="1")
        done = run(zelvane_command, "ls", data=data, cwd=project, env=env)
        assert done.returncode == 1
        assert done.stderr.startswith(STARTING + CANNOT + "the Zelvane daemon did not start within 1s (something "
                                      "owns the directory but is not serving).\n")
    finally:
        first.kill()
        first.wait()


def test_a_daemon_still_starting_is_waited_for(zelvane_command, project, data, record):
    # Another client's daemon has the directory and names its port a moment
    # later: the command waits for it rather than failing on the missing port.
    first = start_fake(record, data, "--port-later", "1")
    try:
        done = run(zelvane_command, "put", "k", "v", data=data, cwd=project, env=fake_env(record))
        assert (done.returncode, done.stdout) == (0, "recorded\n"), done.stderr
        assert [r["route"] for r in requests(record)] == ["/cli"]
    finally:
        first.kill()
        first.wait()


PROGRESS = ("zelvane: still starting the Zelvane daemon (3s so far); a first start can take a while as the system "
            "checks a new program and the store is read\n")


def test_a_slow_start_shows_plain_progress_lines_without_a_terminal(zelvane_command, project, data, record):
    done = run(zelvane_command, "put", "k", "v", data=data, cwd=project, env=fake_env(record, "--delay", "3.5"))
    assert done.returncode == 0, done.stderr
    assert done.stderr == STARTING + PROGRESS
    assert done.stdout == "recorded\n"


FRAME = "\r\x1b[2K\x1b[38;2;61;220;151m{}\x1b[0m starting the Zelvane daemon and reading the store"


@pytest.mark.parametrize("extra, first_frame", [({}, "|"), ({"WT_SESSION": "1"}, "\u280b")])
def test_on_a_terminal_the_spinner_draws_and_erases_its_line(zelvane_command, project, data, record, extra,
                                                             first_frame):
    env = fake_env(record, "--delay", "0.5", TERM="xterm-256color", **extra)
    status, out = run_in_pty([zelvane_command, "put", "k", "v", "--data-dir", str(data)], env, cwd=project)
    text = out.decode()
    assert status == 0, text
    assert text.startswith(FRAME.format(first_frame))
    assert text.count(" starting the Zelvane daemon") >= 3  # redrawn while the start lasts
    assert text.endswith("\r\x1b[2Krecorded\r\n")  # erased before the result
    assert "zelvane: starting" not in text


@pytest.mark.parametrize("extra, args", [({"TERM": "dumb"}, []), ({"TERM": "xterm-256color"}, ["--color", "never"])])
def test_on_a_terminal_without_colour_the_plain_line_is_written(zelvane_command, project, data, record, extra, args):
    env = fake_env(record, "--delay", "0.3", **extra)
    status, out = run_in_pty([zelvane_command, *args, "put", "k", "v", "--data-dir", str(data)], env, cwd=project)
    assert status == 0, out
    text = out.decode().replace("\r\n", "\n")
    assert text.startswith(STARTING) and without_start_lines(text) == "recorded\n"


def real_env():
    env = base_env()
    env["ZELVANE_NAMESPACE"] = "shop"
    return env


def test_plan_write_and_task_done_through_the_daemon(zelvane_command, project, data):
    (project / "zelvane-plan.toml").write_text(
        'description = "Ship it"\n\n'
        '[[task]]\nid = "build"\ntitle = "Build the thing"\naccept = "test -f built.txt"\n\n'
        '[[task]]\nid = "ship"\ntitle = "Ship the thing"\ndepends_on = ["build"]\n')
    env = real_env()

    def zv(*args):
        done = run(zelvane_command, "--json", *args, data=data, cwd=project, env=env)
        assert done.returncode == 0, (args, done.stderr)
        return json.loads(done.stdout)["result"]

    def statuses():
        return {t["id"]: t["status"] for t in zv("task", "list", "--status", "all")["tasks"]}

    # The plan file is read here and its tasks written by the daemon.
    written = zv("plan", "write")
    assert (written["written"], written["ready"], written["plan_file"]) == (["build", "ship"], ["build"],
                                                                           "zelvane-plan.toml")
    assert statuses() == {"build": "open", "ship": "open"}
    assert zv("task", "claim", "build")["claimed"] is True
    # The acceptance command runs here, in the project, and fails: the task
    # is reopened with a lesson.
    failed = zv("task", "done", "build")
    assert (failed["action"], failed["accepted"], failed["exit_code"]) == ("reopen", False, 1)
    assert failed["lesson"]["lesson"] == "acceptance failed for task build: `test -f built.txt` exited 1"
    assert statuses() == {"build": "open", "ship": "open"}
    (project / "built.txt").write_text("yes")
    zv("task", "claim", "build")
    done = zv("task", "done", "build")
    assert (done["action"], done["accepted"], done["now_ready"]) == ("done", True, ["ship"])
    assert statuses() == {"build": "done", "ship": "open"}
