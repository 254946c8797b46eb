#!/usr/bin/python3
"""Store operations in process, measured alternately in one run against their
baselines; prints medians and ratios.

- `zelvane --ephemeral put k v` as a whole process against `python3 -c pass`;
- `zelvane --ephemeral run` of a script of 10,000 `put` lines against the
  `sqlite3` command running 10,000 INSERTs from a file in one transaction
  into `:memory:`.

    ZELVANE_COMMAND  the zelvane to measure (default: the worktree's .venv)
    ROUNDS           runs of each (default 30 for put, 10 for the scripts)
    LINES            lines of each script (default 10000)
"""
import os
import sys
import tempfile
from pathlib import Path

from alternating import compare

here = Path(__file__).resolve().parent
zelvane = os.environ.get("ZELVANE_COMMAND", str(here.parent.parent / ".venv" / "bin" / "zelvane"))
rounds = int(os.environ.get("ROUNDS", "0"))
lines = int(os.environ.get("LINES", "10000"))


compare("one put as a whole process (goal <= 1.3)",
        {"zelvane --ephemeral put k v": [zelvane, "--ephemeral", "put", "k", "v"],
         "python3 -c pass": ["/usr/bin/python3", "-c", "pass"]},
        rounds or 30)

with tempfile.TemporaryDirectory() as scratch:
    script = Path(scratch) / "puts.zv"
    script.write_text("".join(f"put bench:note:{i} 'value number {i}'\n" for i in range(lines)))
    sql = Path(scratch) / "inserts.sql"
    sql.write_text("CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT);\nBEGIN;\n" +
                   "".join(f"INSERT INTO kv VALUES ('bench:note:{i}', 'value number {i}');\n" for i in range(lines)) +
                   "COMMIT;\n")
    compare(f"{lines} puts in one script (goal <= 1)",
            {"zelvane --ephemeral run": [zelvane, "--ephemeral", "run", str(script)],
             "sqlite3 :memory: < inserts": ["/usr/bin/sqlite3", ":memory:", f".read {sql}"]},
            rounds or 10)
sys.exit(0)
