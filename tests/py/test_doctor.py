"""`zelvane doctor` through the installed command: the JSON report's members
for each way the data directory is chosen, a real daemon of this build and
stand-in endpoints of other builds held under flock(1), fake client
commands on a temporary PATH (registered elsewhere, failing, hanging), the
texts without colour, and a closed standard output. The home is a temporary
directory given as HOME and ZELVANE_HOME; no real client is reached."""
import json
import os
import re
import subprocess
import sys
import time

import pytest

from build_version import VERSION
from test_daemon import Daemon
from test_daemon_road import base_env

KEYS = ["version", "engine", "binary", "launch_command", "home", "mcp_tools", "data_dir", "data_dir_source", "lock",
        "daemon", "brain", "autopilot", "persistence", "policy", "needs_init", "clients"]
CLIENT_KEYS = ["id", "display", "command", "command_on_path", "installed", "registered", "points_at",
               "unknown_because", "checked", "user_config", "project_config", "verified", "unverified", "docs"]
NOTE = ("Memory is written to the data directory below and survives restarts. Several clients can share it: the "
        "first one that needs the store starts a daemon that owns it, and the rest connect to that. The daemon exits "
        "once nothing has needed it for a while, and `zelvane stop` ends it now. A client run with --ephemeral keeps "
        "nothing and shares nothing.")
HINT = "\n`zelvane doctor --verbose` has the full report.\n"


@pytest.fixture
def place(tmp_path):
    home = tmp_path / "home"
    work = tmp_path / "work"
    bin_dir = tmp_path / "bin"
    for d in (home, work, bin_dir):
        d.mkdir()
    policy = tmp_path / "policy.toml"
    policy.write_text("")
    env = base_env()
    env.update(HOME=str(home), ZELVANE_HOME=str(home), ZELVANE_DATA_DIR=str(tmp_path / "data"),
               ZELVANE_POLICY_FILE=str(policy), PATH=f"{bin_dir}:/usr/bin:/bin")
    env.pop("XDG_CONFIG_HOME", None)
    env.pop("XDG_DATA_HOME", None)
    return {"tmp": tmp_path, "home": home, "work": work, "bin": bin_dir, "policy": policy, "env": env}


def doctor(zelvane_command, place, *args, timeout=120):
    return subprocess.run([zelvane_command, "doctor", *args], capture_output=True, text=True, env=place["env"],
                          cwd=place["work"], timeout=timeout)


def report(zelvane_command, place, *args):
    got = doctor(zelvane_command, place, "--json", *args)
    assert (got.returncode, got.stderr) == (0, ""), got.stderr
    assert got.stdout.endswith("\n") and got.stdout.count("\n") == 1
    return json.loads(got.stdout)


def test_the_report_without_a_daemon(zelvane_command, place):
    r = report(zelvane_command, place)
    assert list(r) == KEYS
    assert (r["version"], r["engine"], r["mcp_tools"], r["home"]) == (VERSION, VERSION, 16, str(place["home"]))
    assert r["launch_command"] == f"{r['binary']} mcp" or r["launch_command"].endswith(" mcp")
    assert (r["data_dir"], r["data_dir_source"], r["lock"], r["daemon"]) == (
        str(place["tmp"] / "data"), "environment", None, None)
    assert list(r["brain"]) == ["built", "page_build", "allowed", "url"]
    assert (r["brain"]["allowed"], r["brain"]["url"], r["autopilot"]) == (True, None, None)
    assert r["persistence"] == {"enabled": True, "note": NOTE, "log": {
        "state": "none", "records": 0, "offset": None, "text": "no log yet", "kept_aside": []}}
    assert r["policy"]["extra_file"] == str(place["policy"]) and r["policy"]["allows"]["brain"] is True
    assert r["needs_init"] is False
    assert [c["id"] for c in r["clients"]][:3] == ["claude-code", "cursor", "codex"] and len(r["clients"]) == 16
    for c in r["clients"]:
        assert list(c) == CLIENT_KEYS
        assert c["installed"] is False
    claude = r["clients"][0]
    assert (claude["command"], claude["command_on_path"], claude["registered"]) == ("claude", False, None)
    assert claude["unknown_because"].startswith("Zelvane does not read this client's user configuration")


def write_policy(place, text):
    place["policy"].write_text(text)


@pytest.mark.parametrize("setup, data_dir, source", [
    ("environment", "{tmp}/data", "environment"),
    ("project", "{work}/.zelvane", "project"),
    ("pinned", "{tmp}/pinned", "policy"),
    ("forbidden", None, None),
])
def test_where_the_data_directory_comes_from(zelvane_command, place, setup, data_dir, source):
    if setup != "environment":
        del place["env"]["ZELVANE_DATA_DIR"]
    if setup == "project":
        (place["work"] / ".zelvane").mkdir()
    if setup == "pinned":
        write_policy(place, f'data_dir = "{place["tmp"]}/pinned"\n')
    if setup == "forbidden":
        place["env"]["ZELVANE_FORBID_PER_USER_DATA_DIR"] = "1"
    r = report(zelvane_command, place)
    want = data_dir.format(tmp=place["tmp"], work=place["work"]) if data_dir else None
    assert (r["data_dir"], r["data_dir_source"]) == (want, source)
    text = doctor(zelvane_command, place).stdout
    line = next(l for l in text.splitlines() if l.startswith("  data dir      "))
    assert line.startswith("  data dir      (none: ") if data_dir is None else line.endswith(")")


@pytest.mark.parametrize("setup", ["environment", "project", "forbidden"])
def test_the_data_directory_named_on_the_command_line_is_the_one_reported(zelvane_command, place, setup):
    if setup != "environment":
        del place["env"]["ZELVANE_DATA_DIR"]
    if setup == "project":
        (place["work"] / ".zelvane").mkdir()
    if setup == "forbidden":
        place["env"]["ZELVANE_FORBID_PER_USER_DATA_DIR"] = "1"
    named = place["tmp"] / "named"
    r = report(zelvane_command, place, "--data-dir", str(named))
    assert (r["data_dir"], r["data_dir_source"]) == (str(named), "environment")
    assert not named.exists()


def test_a_data_directory_named_against_the_pin_is_refused_in_the_report(zelvane_command, place):
    write_policy(place, f'data_dir = "{place["tmp"]}/pinned"\n')
    r = report(zelvane_command, place, "--data-dir", str(place["tmp"] / "named"))
    assert (r["data_dir"], r["data_dir_source"]) == (None, None)
    text = doctor(zelvane_command, place, "--data-dir", str(place["tmp"] / "named")).stdout
    assert f"  data dir      (none: the machine policy pins the data directory to {place['tmp']}/pinned" in text


def write_log(zelvane_command, place, count=20):
    data = place["tmp"] / "data"
    env = {**place["env"], "ZELVANE_NAMESPACE": "shop"}
    for i in range(count):
        done = subprocess.run([zelvane_command, "put", f"shop:note:{i}", "value %d" % i * 40], env=env,
                              cwd=place["work"], capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
    assert subprocess.run([zelvane_command, "stop"], env=env, cwd=place["work"], timeout=120).returncode == 0
    return data / "zelvane.wal"


def test_the_log_is_checked_read_only_and_damage_named_by_its_offset(zelvane_command, place):
    log = write_log(zelvane_command, place)
    whole = report(zelvane_command, place)["persistence"]["log"]
    assert (whole["state"], whole["records"], whole["offset"]) == ("whole", 20, None)

    damaged = bytearray(log.read_bytes())
    damaged[1000] ^= 0x10
    log.write_bytes(bytes(damaged))
    r = report(zelvane_command, place)["persistence"]["log"]
    assert r["state"] == "damaged" and 16 <= r["offset"] < 1000
    assert r["text"].startswith(f"{log} is damaged: the record at offset {r['offset']} ")
    text = doctor(zelvane_command, place).stdout
    assert f"  log           {log} is damaged: the record at offset {r['offset']} " in text
    assert log.read_bytes() == bytes(damaged)
    assert [p.name for p in log.parent.iterdir() if p.name.startswith("zelvane.wal.cut-")] == []


def test_a_torn_final_record_and_the_ends_kept_aside_are_named(zelvane_command, place):
    log = write_log(zelvane_command, place, count=3)
    size = log.stat().st_size
    with open(log, "ab") as f:
        f.write(b"\x40\x00\x00\x00torn")
    (log.parent / "zelvane.wal.cut-77").write_bytes(b"old")
    r = report(zelvane_command, place)["persistence"]["log"]
    assert (r["state"], r["records"], r["offset"], r["kept_aside"]) == ("torn-end", 3, size, ["zelvane.wal.cut-77"])
    text = doctor(zelvane_command, place).stdout
    assert (f"  log           3 whole record(s), then an incomplete final record at offset {size}, which the next "
            f"start keeps aside as zelvane.wal.cut-{size} and cuts off; cut-off ends kept aside: zelvane.wal.cut-77\n"
            ) in text
    assert log.stat().st_size == size + 8
    assert sorted(p.name for p in log.parent.iterdir() if p.name.startswith("zelvane.wal.cut-")) == [
        "zelvane.wal.cut-77"]


@pytest.mark.parametrize("content", ["brain = [", 'brain = "x"\n'])
def test_an_unreadable_policy_is_reported_and_the_doctor_still_ends_0(zelvane_command, place, content):
    write_policy(place, content)
    r = report(zelvane_command, place)
    assert list(r["policy"]) == ["error", "file"]
    assert r["policy"]["file"] == str(place["policy"])
    assert r["policy"]["error"].startswith(f"the policy file {place['policy']} could not be read: ")
    assert (r["brain"]["allowed"], r["data_dir"], r["data_dir_source"]) == (False, None, None)
    text = doctor(zelvane_command, place, "--verbose")
    assert text.returncode == 0
    assert "  policy        UNREADABLE: " in text.stdout
    assert "  brain         switched off by the machine policy\n" in text.stdout
    assert "  Every command but this one stops until an administrator fixes it.\n" in text.stdout


def test_a_running_daemon_of_this_build_answers_the_flags_question(zelvane_command, place):
    data = place["tmp"] / "data"
    d = Daemon(zelvane_command, data, "--port", "0", "--idle-timeout", "0")
    try:
        r = report(zelvane_command, place)
        assert list(r) == KEYS + ["flags"]
        assert r["flags"] == {"namespace": "work", "count": 0}
        assert r["lock"] == {"pid": d.proc.pid, "port": d.port}
        assert r["daemon"]["version_matches"] is True and r["daemon"]["page_build_matches"] is True
        assert r["brain"]["url"] == f"http://127.0.0.1:{d.port}/brain"
        text = doctor(zelvane_command, place)
        assert f"  daemon        127.0.0.1:{d.port}, process {d.proc.pid}, version {VERSION}, page build " in text.stdout
        assert text.stdout.endswith("\nFlags\n  work  0 worth a look; `zelvane flags` lists them\n" + HINT)
        # --data-dir elsewhere: the report and the flags question go there, and find no daemon.
        other = report(zelvane_command, place, "--data-dir", str(place["tmp"] / "other"))
        assert "flags" not in other and other["data_dir"] == str(place["tmp"] / "other")
        assert (other["lock"], other["daemon"]) == (None, None)
    finally:
        d.stop()


@pytest.mark.parametrize("endpoint, suffix", [
    ({"zelvane_version": "0.2.0"}, "  <- a different version from this one; run `zelvane stop`"),
    ({"zelvane_version": VERSION}, "  <- a different build from this one; run `zelvane stop`"),
    ({"zelvane_version": VERSION, "page_build": "000000000000"},
     "  <- a different build from this one; run `zelvane stop`"),
    ({"port": None}, None),
])
def test_an_endpoint_of_another_build_held_under_flock(zelvane_command, place, endpoint, suffix):
    data = place["tmp"] / "data"
    data.mkdir()
    holder = subprocess.Popen(["flock", str(data / "zelvane.lock"), "sleep", "60"])
    try:
        record = {"version": 1, "pid": holder.pid, "port": 4999, "token": "t" * 64, "read_token": "r" * 64,
                  "started_unix": 1}
        record.update(endpoint)
        (data / "zelvane.endpoint").write_text(json.dumps({k: v for k, v in record.items() if v is not None}))
        deadline = time.monotonic() + 10
        while subprocess.run(["flock", "-n", str(data / "zelvane.lock"), "true"]).returncode == 0:
            assert time.monotonic() < deadline
            time.sleep(0.02)
        r = report(zelvane_command, place)
        text = doctor(zelvane_command, place).stdout
        line = next(l for l in text.splitlines() if l.startswith("  daemon        "))
        if suffix is None:
            assert (r["lock"], r["daemon"]) == ({"pid": holder.pid, "port": None}, None)
            assert line == f"  daemon        not running; process {holder.pid} holds the directory without serving"
        else:
            assert r["daemon"]["port"] == 4999
            assert r["daemon"]["version_matches"] == (endpoint["zelvane_version"] == VERSION)
            assert r["daemon"]["page_build_matches"] is False
            assert line.endswith(suffix)
    finally:
        holder.kill()
        holder.wait()


def fake_cli(place, name, body):
    script = place["bin"] / name
    script.write_text(f"#!/bin/sh\n{body}\n")
    script.chmod(0o755)


def test_fake_client_commands_give_each_state(zelvane_command, place):
    fake_cli(place, "claude", "echo 'zelvane: /opt/other/zelvane mcp'")           # registered elsewhere
    fake_cli(place, "codex", "echo 'no servers' >&2; exit 1")                      # not registered
    fake_cli(place, "gemini", "echo 'zelvaneish is here'")                         # elsewhere, no target
    fake_cli(place, "copilot", f"echo 'zelvane: {zelvane_command.upper()} mcp'")  # another letter case
    r = report(zelvane_command, place)
    by_id = {c["id"]: c for c in r["clients"]}
    assert (by_id["claude-code"]["registered"], by_id["claude-code"]["points_at"]) == (False, "/opt/other/zelvane")
    assert by_id["claude-code"]["checked"] == {"how": "command", "detail": "claude mcp get zelvane"}
    assert (by_id["codex"]["registered"], by_id["codex"]["points_at"]) == (False, None)
    assert (by_id["gemini-cli"]["registered"], by_id["gemini-cli"]["points_at"]) == (False, None)
    assert by_id["copilot-cli"]["registered"] is False
    assert all(by_id[i]["installed"] and by_id[i]["command_on_path"] for i in ("claude-code", "codex", "gemini-cli"))
    assert r["needs_init"] is True
    text = doctor(zelvane_command, place).stdout
    assert "  Claude Code" in text and "registered, but not to this Zelvane (points at /opt/other/zelvane)" in text
    assert "Run `zelvane init` to register with: Claude Code, Codex CLI, Gemini CLI, GitHub Copilot CLI.\n" in text


def test_a_user_config_that_is_not_json_is_undetermined(zelvane_command, place):
    (place["home"] / ".cursor").mkdir()
    (place["home"] / ".cursor" / "mcp.json").write_text("{not json")
    r = report(zelvane_command, place)
    cursor = next(c for c in r["clients"] if c["id"] == "cursor")
    assert (cursor["installed"], cursor["registered"]) == (True, None)
    assert cursor["checked"] == {"how": "file", "detail": str(place["home"] / ".cursor" / "mcp.json")}
    assert "not valid JSON" in cursor["unknown_because"]


def test_a_status_command_that_never_returns_is_cut_off_at_30_seconds(zelvane_command, place):
    marker = f"doctor-hang-{os.getpid()}"
    fake_cli(place, "qwen", f"exec sleep 3600 # {marker}")
    started = time.monotonic()
    r = report(zelvane_command, place)
    assert time.monotonic() - started < 60
    qwen = next(c for c in r["clients"] if c["id"] == "qwen-code")
    assert (qwen["registered"], qwen["unknown_because"]) == (None, "`qwen mcp list` did not answer in 30 s")
    assert subprocess.run(["pgrep", "-f", marker], capture_output=True).stdout == b""


@pytest.mark.parametrize("args", [["--color", "always"], ["--color", "always", "--verbose"]])
def test_the_texts_carry_no_colour(zelvane_command, place, args):
    fake_cli(place, "codex", "exit 1")
    got = doctor(zelvane_command, place, *args)
    assert got.returncode == 0
    assert "\x1b" not in got.stdout
    assert got.stdout.startswith(f"zelvane {VERSION}\n")
    assert got.stdout.endswith(HINT) != ("--verbose" in args)


def test_a_closed_standard_output_is_the_one_failure(zelvane_command, place):
    got = subprocess.run(f"'{zelvane_command}' doctor >&-", shell=True, capture_output=True, text=True,
                         env=place["env"], cwd=place["work"], timeout=120)
    assert (got.returncode, got.stderr) == (1, "zelvane: cannot write output: Bad file descriptor\n")


def test_hung_status_commands_are_asked_at_once_and_say_they_did_not_answer(zelvane_command, place):
    marker = f"doctor-hung-{os.getpid()}"
    hung = {"claude": "claude-code", "codex": "codex", "gemini": "gemini-cli", "qwen": "qwen-code",
            "copilot": "copilot-cli", "opencode": "opencode"}
    for name in hung:
        fake_cli(place, name, f"exec sleep 3600 # {marker}")
    # One after another they would take three minutes, past this call's limit.
    got = doctor(zelvane_command, place, timeout=100)
    assert got.returncode == 0, got.stderr
    for name in hung:
        assert f"did not answer in 30 s" in next(l for l in got.stdout.splitlines() if f"`{name} mcp " in l)
    assert ("Could not tell whether these have Zelvane: Claude Code, Codex CLI, Gemini CLI, OpenCode, Qwen Code, "
            "GitHub Copilot CLI.\n") in got.stdout
    assert "No MCP clients were detected here" not in got.stdout
    assert subprocess.run(["pgrep", "-f", marker], capture_output=True).stdout == b""


def test_colour_codes_and_titles_in_a_listing_are_read_through_and_never_shown(zelvane_command, place):
    data = place["env"]["ZELVANE_DATA_DIR"]
    # As OpenCode and Qwen print their lists whatever TERM and NO_COLOR say.
    fake_cli(place, "opencode", f"printf '\\033]0;opencode\\007\\342\\227\\217  \\342\\234\\223 zelvane "
                                f"\\033[90m{zelvane_command} mcp --data-dir {data}\\033[0m\\r\\n'")
    fake_cli(place, "qwen", "printf '\\033[32m\\342\\234\\223 zelvane\\033[0m: \\033[90m/old/zelvane\\033[0m\\001 mcp\\n'")
    r = report(zelvane_command, place)
    by_id = {c["id"]: c for c in r["clients"]}
    assert (by_id["opencode"]["registered"], by_id["opencode"]["points_at"]) == (True, None)
    assert (by_id["qwen-code"]["registered"], by_id["qwen-code"]["points_at"]) == (False, "/old/zelvane\\x01")
    text = doctor(zelvane_command, place).stdout
    assert "registered, but not to this Zelvane (points at /old/zelvane\\x01)" in text
    verbose = doctor(zelvane_command, place, "--verbose").stdout
    assert not any(c in text + verbose for c in "\x1b\x07\x01\r")


def test_clines_and_droids_own_entries_read_as_registered(zelvane_command, place):
    launch = {"command": zelvane_command, "args": ["mcp", "--data-dir", place["env"]["ZELVANE_DATA_DIR"]]}
    cline = place["home"] / ".cline" / "data" / "settings" / "cline_mcp_settings.json"
    cline.parent.mkdir(parents=True)
    cline.write_text(json.dumps({"mcpServers": {"zelvane": {"transport": dict(type="stdio", **launch)}}}))
    droid = place["home"] / ".factory" / "mcp.json"
    droid.parent.mkdir()
    droid.write_text(json.dumps({"mcpServers": {"zelvane": dict(type="stdio", disabled=False, env={}, **launch)}}))
    by_id = {c["id"]: c for c in report(zelvane_command, place)["clients"]}
    for client, path in (("cline", cline), ("factory-droid", droid)):
        assert (by_id[client]["registered"], by_id[client]["checked"]) == (True, {"how": "file", "detail": str(path)})
    # A program on PATH is a client installed, with no folder of its own yet.
    droid.unlink()
    droid.parent.rmdir()
    fake_cli(place, "droid", "exit 1")
    by_id = {c["id"]: c for c in report(zelvane_command, place)["clients"]}
    assert (by_id["factory-droid"]["installed"], by_id["factory-droid"]["registered"]) == (True, False)


def test_a_registration_in_this_project_counts_as_registered(zelvane_command, place):
    launch = {"command": zelvane_command, "args": ["mcp", "--data-dir", place["env"]["ZELVANE_DATA_DIR"]]}
    fake_cli(place, "claude", "echo 'No MCP server named zelvane' >&2; exit 1")
    (place["work"] / ".mcp.json").write_text(json.dumps({"mcpServers": {"zelvane": dict(type="stdio", **launch)}}))
    cursor = place["work"] / ".cursor" / "mcp.json"
    cursor.parent.mkdir()
    cursor.write_text(json.dumps({"mcpServers": {"zelvane": launch}}))
    r = report(zelvane_command, place)
    by_id = {c["id"]: c for c in r["clients"]}
    assert by_id["claude-code"]["registered"] is True
    assert by_id["claude-code"]["checked"] == {"how": "file", "detail": ".mcp.json"}
    assert (by_id["cursor"]["registered"], by_id["cursor"]["checked"]["detail"]) == (True, ".cursor/mcp.json")
    assert r["needs_init"] is False
    assert "Run `zelvane init`" not in doctor(zelvane_command, place).stdout
