#!/usr/bin/python3
"""`zelvane --version` against `python3 -c pass`: the cost of starting the
console script, measured alternately in one run. Prints medians and the ratio.

    ZELVANE_COMMAND  the zelvane to measure (default: the worktree's .venv)
    ROUNDS           runs of each (default 50)
"""
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

here = Path(__file__).resolve().parent
zelvane = os.environ.get("ZELVANE_COMMAND", str(here.parent.parent / ".venv" / "bin" / "zelvane"))
rounds = int(os.environ.get("ROUNDS", "50"))
commands = {"zelvane --version": [zelvane, "--version"], "python3 -c pass": ["/usr/bin/python3", "-c", "pass"]}


def run(argv):
    started = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - started


for argv in commands.values():  # warm the file cache
    run(argv)
times = {name: [] for name in commands}
for r in range(rounds):
    order = list(commands.items()) if r % 2 == 0 else list(reversed(commands.items()))
    for name, argv in order:
        times[name].append(run(argv))
medians = {name: statistics.median(values) * 1000 for name, values in times.items()}
for name, value in medians.items():
    print(f"{name}: {value:.2f} ms (median of {rounds})")
ratio = medians["zelvane --version"] / medians["python3 -c pass"]
print(f"ratio: {ratio:.2f} (goal <= 1.2)")
sys.exit(0)
