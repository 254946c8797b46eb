#!/usr/bin/python3
"""One put as a whole process through the shared daemon, measured alternately
in one run against its baselines; prints medians and ratios.

- warm: `zelvane put k v` with the data directory's daemon already running,
  against `python3 -c pass` (the floor) and `sqlite3 file.db "INSERT ..."`
  on a WAL database on the same disk, each a whole process;
- the same put as a `curl` POST to the daemon's /cli, with the token from
  the endpoint file, to show what the command adds over the daemon;
- cold: `zelvane put k v` on a fresh data directory with no daemon, so the
  command starts one (stopped with `zelvane stop` after each, untimed),
  alternating with the warm put.

Every data directory is temporary and every daemon started is stopped.
    ZELVANE_COMMAND  the zelvane to measure (default: the worktree's .venv)
    ROUNDS           runs of each warm figure (default 30); COLD_ROUNDS (default 10)
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from alternating import compare, run

here = Path(__file__).resolve().parent
zelvane = os.environ.get("ZELVANE_COMMAND", str(here.parent.parent / ".venv" / "bin" / "zelvane"))
rounds = int(os.environ.get("ROUNDS", "30"))
cold_rounds = int(os.environ.get("COLD_ROUNDS", "10"))
sqlite3 = shutil.which("sqlite3") or "/usr/bin/sqlite3"
curl = shutil.which("curl") or "/usr/bin/curl"


def stop(data):
    subprocess.run([zelvane, "stop", "--data-dir", str(data)], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)


def put(data, key="k", value="v"):
    return [zelvane, "put", "--data-dir", str(data), key, value]


with tempfile.TemporaryDirectory(prefix="zelvane-bench-") as scratch:
    scratch = Path(scratch)
    data = scratch / "data"
    cold_dirs = []
    try:
        # The first put starts the daemon.
        subprocess.run(put(data), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        endpoint = json.loads((data / "zelvane.endpoint").read_text())
        body = scratch / "put.json"
        body.write_text(json.dumps({"branch": "main", "command": {"Put": {
            "key": "k", "value": "v", "importance": None, "embedding": None, "ttl_commits": None, "meta": [],
            "sources": [], "source_hashes": None, "allow_secret": None}}, "namespace": None}))
        header = scratch / "auth.txt"  # the token stays off the command line
        header.write_text(f"Authorization: Bearer {endpoint['token']}\nContent-Type: application/json\n")
        db = scratch / "kv.db"
        subprocess.run([sqlite3, str(db), "PRAGMA journal_mode=WAL; CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT);"],
                       check=True, stdout=subprocess.DEVNULL)

        warm = compare("warm put as a whole process (goal: zelvane <= 1.5 x python3 -c pass)",
                       {"zelvane put k v (daemon running)": put(data),
                        "python3 -c pass": ["/usr/bin/python3", "-c", "pass"],
                        "sqlite3 kv.db INSERT (WAL)": [sqlite3, str(db),
                                                       "INSERT OR REPLACE INTO kv VALUES ('k', 'v');"],
                        "curl POST /cli": [curl, "-sf", "-o", "/dev/null", "-H", f"@{header}",
                                           "--data-binary", f"@{body}",
                                           f"http://127.0.0.1:{endpoint['port']}/cli"]},
                       rounds)
        names = list(warm)
        ours, python, sqlite, direct = (warm[n] for n in names)
        print(f"  zelvane / python3 -c pass: {ours / python:.2f}  (goal <= 1.5)")
        print(f"  zelvane / sqlite3: {ours / sqlite:.2f}  (measured)")
        print(f"  zelvane / curl: {ours / direct:.2f}; the command adds {ours - direct:.2f} ms over curl")

        cold, hot = [], []
        for r in range(cold_rounds):
            fresh = scratch / f"cold-{r}"
            cold_dirs.append(fresh)
            if r % 2:
                hot.append(run(put(data)))
            cold.append(run(put(fresh)))
            stop(fresh)
            if not r % 2:
                hot.append(run(put(data)))
        cold_ms, hot_ms = statistics.median(cold) * 1000, statistics.median(hot) * 1000
        print("cold first put, the daemon's start included")
        print(f"  zelvane put k v, no daemon running: {cold_ms:.2f} ms (median of {cold_rounds})")
        print(f"  zelvane put k v, daemon running: {hot_ms:.2f} ms (median of {cold_rounds})")
        print(f"  cold / warm: {cold_ms / hot_ms:.2f}  (measured)")
    finally:
        for d in [data, *cold_dirs]:
            stop(d)
sys.exit(0)
