#!/usr/bin/python3
"""`zelvane autopilot status` as a whole process, with the data directory's
daemon running (so the status view is asked of it), against `python3 -c
pass`, measured alternately in one run; prints the medians and the ratio.

The repository is a temporary git repository with an autopilot file and 50
local branches; every directory is temporary and the daemon started is
stopped.
    ZELVANE_COMMAND  the zelvane to measure (default: the worktree's .venv)
    ROUNDS           runs of each figure (default 30)
"""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import alternating

here = Path(__file__).resolve().parent
zelvane = os.environ.get("ZELVANE_COMMAND", str(here.parent.parent / ".venv" / "bin" / "zelvane"))
rounds = int(os.environ.get("ROUNDS", "30"))
git = shutil.which("git") or "/usr/bin/git"


with tempfile.TemporaryDirectory(prefix="zelvane-bench-autopilot-status-") as scratch:
    scratch = Path(scratch)
    data, repo = scratch / "data", scratch / "repo"
    g = [git, "-C", str(repo), "-c", "user.name=b", "-c", "user.email=b@b"]
    subprocess.run([git, "init", "-q", "-b", "main", str(repo)], check=True)
    subprocess.run(g + ["commit", "-q", "--allow-empty", "-m", "first"], check=True)
    for i in range(50):
        subprocess.run(g + ["branch", f"b{i}"], check=True)
    (repo / "zelvane-autopilot.toml").write_text("enabled = true\n[fork]\nbefore_risky = true\n")
    env = dict(os.environ, ZELVANE_DATA_DIR=str(data), ZELVANE_NAMESPACE="bench-app")
    try:
        subprocess.run([zelvane, "put", "--data-dir", str(data), "warm", "up"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        status = subprocess.run([zelvane, "--json", "autopilot", "status"], env=env, cwd=repo, check=True,
                                capture_output=True, text=True)
        assert '"daemon":{' in status.stdout, status.stdout  # the daemon answered
        alternating.compare("zelvane autopilot status against python3 -c pass (goal <= 2)",
                            {"zelvane autopilot status": [zelvane, "autopilot", "status"],
                             "python3 -c pass": ["/usr/bin/python3", "-c", "pass"]}, rounds, env, repo)
    finally:
        subprocess.run([zelvane, "stop", "--data-dir", str(data)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
sys.exit(0)
