#!/usr/bin/env python3
"""What the `_zelvane` binding costs per call.

Runs `Database.put` and `Database.get` from Python and the same store calls
from C++ (bench_python_binding, built by the release preset) on the same
data in the same run, and prints the time per call of each and their
difference, the binding's own cost. Python's loop costs part of that
difference; it is shown too.

    /usr/bin/python3 bench/python_binding.py   (after scripts/install.sh)
"""
import json
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "build" / "release" / "python"))

import _zelvane  # noqa: E402

KEYS = [f"bench:note:{i}" for i in range(1000)]  # as in python_binding_bench.cpp
CALLS = 200000
VALUE = b"v" * 32


def per_call_ns(loop):
    start = time.perf_counter_ns()
    loop()
    return (time.perf_counter_ns() - start) / CALLS


def python_put():
    db = _zelvane.Database()
    put, keys = db.put, KEYS

    def loop():
        for i in range(CALLS):
            put(keys[i % 1000], VALUE)
    return per_call_ns(loop)


def python_get():
    db = _zelvane.Database()
    for key in KEYS:
        db.put(key, VALUE)
    get, keys = db.get, KEYS

    def loop():
        for i in range(CALLS):
            get(keys[i % 1000])
    return per_call_ns(loop)


def python_loop():
    keys = KEYS

    def noop(key):
        return None

    def loop():
        for i in range(CALLS):
            noop(keys[i % 1000])
    return per_call_ns(loop)


def cpp_figures():
    program = ROOT / "build" / "release" / "bench" / "bench_python_binding"
    out = subprocess.run([str(program), "--benchmark_format=json"], check=True,
                         capture_output=True, text=True).stdout
    runs = {b["name"].split("/")[0]: b for b in json.loads(out)["benchmarks"]}
    scale = {"ns": 1, "us": 1e3, "ms": 1e6}
    return {name: b["real_time"] * scale[b["time_unit"]] for name, b in runs.items()}


def main():
    cpp = cpp_figures()
    loop = python_loop()
    rows = [("put", python_put(), cpp["BM_StorePut"]), ("get", python_get(), cpp["BM_StoreGet"])]
    print(f"{'call':<6}{'Python ns':>12}{'C++ ns':>10}{'binding ns':>12}")
    for name, py, c in rows:
        print(f"{name:<6}{py:>12.0f}{c:>10.0f}{py - c:>12.0f}")
    print(f"(a Python loop calling a Python function with one argument: {loop:.0f} ns per call)")
    print(f"{os.cpu_count()} CPUs, Python {sys.version.split()[0]}")


if __name__ == "__main__":
    main()
