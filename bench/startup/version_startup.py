#!/usr/bin/python3
"""`zelvane --version` against `python3 -c pass`: the cost of starting the
console script, measured alternately in one run. Prints medians and the ratio.

    ZELVANE_COMMAND  the zelvane to measure (default: the worktree's .venv)
    ROUNDS           runs of each (default 50)
"""
import os
import sys
from pathlib import Path

from alternating import compare

here = Path(__file__).resolve().parent
zelvane = os.environ.get("ZELVANE_COMMAND", str(here.parent.parent / ".venv" / "bin" / "zelvane"))
rounds = int(os.environ.get("ROUNDS", "50"))
commands = {"zelvane --version": [zelvane, "--version"], "python3 -c pass": ["/usr/bin/python3", "-c", "pass"]}


compare("zelvane --version against python3 -c pass (goal <= 1.2)", commands, rounds)
sys.exit(0)
