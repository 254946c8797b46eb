#!/usr/bin/python3
"""`zelvane doctor --json` as a whole process, measured alternately in one
run against its peers; prints medians and ratios.

1. No client installed and no daemon, against `python3 -c pass`.
2. Fake client commands that sleep 50 ms each (one for each registry client
   that has a status command: the doctor asks those one after another),
   against the same commands run one after another by one shell script.
3. A daemon of the data directory running, in a git repository of 20,000
   tracked files, against `git status` there.

    ZELVANE_COMMAND  the zelvane to measure (default: the worktree's .venv)
    ROUNDS           runs of each (default 20)
"""
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from alternating import compare

here = Path(__file__).resolve().parent
zelvane = os.environ.get("ZELVANE_COMMAND", str(here.parent.parent / ".venv" / "bin" / "zelvane"))
rounds = int(os.environ.get("ROUNDS", "20"))
# The status commands of the registry (assets/clients.toml), as the doctor runs them.
STATUS = [["claude", "mcp", "get", "zelvane"], ["codex", "mcp", "list"], ["gemini", "mcp", "list"],
          ["opencode", "mcp", "list"], ["qwen", "mcp", "list"], ["copilot", "mcp", "get", "zelvane"],
          ["devin", "mcp", "get", "zelvane"], ["openhands", "mcp", "get", "zelvane"]]

with tempfile.TemporaryDirectory(prefix="zelvane-bench-doctor-") as scratch:
    scratch = Path(scratch)
    home, work, fake_bin = scratch / "home", scratch / "work", scratch / "bin"
    for d in (home, work, fake_bin):
        d.mkdir()
    (scratch / "policy.toml").write_text("")
    for key in [k for k in os.environ if k.startswith("ZELVANE_") and k != "ZELVANE_COMMAND"]:
        del os.environ[key]
    os.environ.update(HOME=str(home), ZELVANE_HOME=str(home), ZELVANE_DATA_DIR=str(scratch / "data"),
                      ZELVANE_POLICY_FILE=str(scratch / "policy.toml"), PATH="/usr/bin:/bin")
    os.chdir(work)
    doctor = [zelvane, "doctor", "--json"]

    compare("1. zelvane doctor --json, no client, no daemon, against python3 -c pass (goal <= 2)",
            {"zelvane doctor --json": doctor, "python3 -c pass": ["/usr/bin/python3", "-c", "pass"]}, rounds)

    for argv in STATUS:
        script = fake_bin / argv[0]
        script.write_text("#!/bin/sh\nsleep 0.05\necho 'no MCP servers'\n")
        script.chmod(0o755)
    os.environ["PATH"] = f"{fake_bin}:/usr/bin:/bin"
    shell = "; ".join(" ".join(argv) for argv in STATUS)
    compare(f"2. the same with {len(STATUS)} fake status commands of 50 ms, against them run in turn by sh "
            "(goal <= 1.2)", {"zelvane doctor --json": doctor, "sh: the status commands": ["/bin/sh", "-c", shell]},
            rounds)
    os.environ["PATH"] = "/usr/bin:/bin"

    repo = work / "repo"
    (repo / "src").mkdir(parents=True)
    for i in range(20000):
        (repo / "src" / f"f{i:05}.txt").write_text(f"{i}\n")
    git = ["git", "-c", "user.name=b", "-c", "user.email=b@b"]
    subprocess.run([*git, "init", "-q", str(repo)], check=True)
    subprocess.run([*git, "-C", str(repo), "add", "."], check=True)
    subprocess.run([*git, "-C", str(repo), "commit", "-qm", "files"], check=True)
    os.chdir(repo)
    daemon = subprocess.Popen([zelvane, "serve", "--data-dir", str(scratch / "data"), "--port", "0",
                               "--idle-timeout", "0"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while b'"port"' not in (scratch / "data" / "zelvane.endpoint").read_bytes() if (
                scratch / "data" / "zelvane.endpoint").exists() else True:
            if time.monotonic() > deadline:
                sys.exit("the daemon did not start")
            time.sleep(0.02)
        compare("3. zelvane doctor --json with a daemon, in a repository of 20,000 files, against git status "
                "(goal <= 1)", {"zelvane doctor --json": doctor, "git status": ["git", "status"]}, rounds)
    finally:
        subprocess.run([zelvane, "stop", "--data-dir", str(scratch / "data")], stdout=subprocess.DEVNULL)
        daemon.wait(timeout=30)
sys.exit(0)
