#!/usr/bin/env python3
"""The first word search on a big store, as a user meets it: for each data
directory given (made by bench/make_store.py), in rounds alternating between
them, a copy of it is opened by `zelvane get` (which starts the daemon), then
`zelvane find` runs twice; the times of the open, the first and the second
find, and the daemon's resident memory after them.

    bench/first_search.py [--rounds N] [--query Q] DIR...

ZELVANE_COMMAND names the command (default: .venv/bin/zelvane here). Min /
median of the rounds and the load average are printed (bench/notes/word-search.md,
"Word search on a long-lived store")."""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

here = Path(__file__).resolve().parent
zelvane = os.environ.get("ZELVANE_COMMAND", str(here.parent / ".venv" / "bin" / "zelvane"))


def timed(argv):
    started = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return time.perf_counter() - started, done


def resident_mb(data):
    pid = json.loads((data / "zelvane.endpoint").read_text())["pid"]
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def load():
    return float(Path("/proc/loadavg").read_text().split()[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dirs", nargs="+")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--query", default="zwvufolzeerecnvquhhl")
    args = parser.parse_args()
    figures = {d: {"open": [], "first": [], "second": [], "rss": []} for d in args.dirs}
    print(f"load average {load():.1f}")
    for r in range(args.rounds):
        for d in args.dirs:
            with tempfile.TemporaryDirectory() as tmp:
                data = Path(tmp) / "store"
                shutil.copytree(d, data)
                base = [zelvane, "--data-dir", str(data)]
                try:
                    opened, _ = timed(base + ["get", "bench:e0000000"])
                    first, answer = timed(base + ["find", args.query, "--k", "1"])
                    second, again = timed(base + ["find", args.query, "--k", "1"])
                    rss = resident_mb(data)
                finally:
                    subprocess.run(base + ["stop"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                f = figures[d]
                f["open"].append(opened)
                f["first"].append(first)
                f["second"].append(second)
                f["rss"].append(rss)
                same = answer.stdout == again.stdout and answer.returncode == again.returncode
                print(f"round {r} {d}: open {opened:.2f} s, first find {first:.2f} s ({answer.returncode}), "
                      f"second {second:.3f} s, same answer {same}, resident {rss:.0f} MB, load {load():.1f}",
                      flush=True)
    for d, f in figures.items():
        print(f"{d}, min / median of {args.rounds}:")
        for name, unit in (("open", "s"), ("first", "s"), ("second", "s"), ("rss", "MB")):
            print(f"  {name}: {min(f[name]):.3f} / {statistics.median(f[name]):.3f} {unit}")
    print(f"load average {load():.1f}")


if __name__ == "__main__":
    main()
