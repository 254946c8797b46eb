#!/usr/bin/python3
"""The Brain's export of 10^4 entries against `tar -cf -` of the same bytes,
measured alternately, three runs in one process; prints each run's medians
and the ratio as min / median of the three runs, with the load average.

The export is `curl` of the daemon's /brain/export with `preview=1` (the
preview builds the whole file, withholding scan included, so that its size
is exact), written to /dev/null; the peer is `tar -cf - .` of a folder that
holds each entry's value as one file, written to /dev/null. Neither side
compresses; both are warmed once before the rounds. The download of the file
itself (6 MB, sent over the loopback) is timed in the same rounds and its
ratio printed beside, recorded, not judged. The store is
filled through the daemon's MCP endpoint; the data directory is temporary and
the daemon is stopped at the end.
    ZELVANE_COMMAND  the zelvane to measure (default: the worktree's .venv)
    ROUNDS           rounds of each run (default 10)
"""
import json
import os
import statistics
import tempfile
import urllib.request
from pathlib import Path

from alternating import compare
from daemon import Daemon

rounds = int(os.environ.get("ROUNDS", "10"))
entries = 10_000
kinds = ["decision", "fact", "lesson", "task", "note"]


def value_of(i):
    text = (f"Entry {i} keeps what the agents settled: retry a failed payment twice, log the refusal, "
            "and leave the ledger untouched until the provider confirms; see src/pay/retry.rs.")
    return json.dumps({"title": text}) if kinds[i % 5] == "task" else text


with tempfile.TemporaryDirectory(prefix="zelvane-bench-") as scratch:
    scratch = Path(scratch)
    with Daemon(scratch / "data") as daemon:
        base = f"http://127.0.0.1:{daemon.port}"
        session = None

        def rpc(method, params, rid):
            global session
            headers = {"Authorization": f"Bearer {daemon.token}", "Content-Type": "application/json",
                       "Accept": "application/json, text/event-stream"}
            if session:
                headers["Mcp-Session-Id"] = session
            body = json.dumps({"jsonrpc": "2.0", "id": rid, "method": method, "params": params}).encode()
            with urllib.request.urlopen(urllib.request.Request(base + "/mcp", body, headers)) as res:
                session = res.headers.get("Mcp-Session-Id", session)
                return json.loads(res.read())

        rpc("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                           "clientInfo": {"name": "bench", "version": "1"}}, 0)
        values = scratch / "values"
        values.mkdir()
        for i in range(entries):
            rpc("tools/call", {"name": "zelvane_put",
                               "arguments": {"key": f"shop:{kinds[i % 5]}:item-{i}", "value": value_of(i)}}, i + 1)
            (values / f"item-{i}").write_text(value_of(i))
        header = scratch / "read-token.txt"  # the token stays off the command line
        header.write_text(f"Authorization: Bearer {daemon.read_token}\n")
        export = ["curl", "-sS", "-o", "/dev/null", "-H", f"@{header}", f"{base}/brain/export?preview=1&ns=shop"]
        tar = ["sh", "-c", f"tar -cf - -C {values} . > /dev/null"]
        download = ["curl", "-sS", "-o", "/dev/null", "-H", f"@{header}", f"{base}/brain/export?ns=shop"]
        ratios = []
        downloads = []
        for run in range(3):
            medians = compare(f"run {run + 1}: export of {entries} entries (preview=1) against tar -cf - of the "
                              "same bytes, and the download", {"export": export, "tar": tar, "download": download},
                              rounds)
            ratios.append(medians["export"] / medians["tar"])
            downloads.append(medians["download"] / medians["tar"])
        load = ", ".join(f"{x:.1f}" for x in os.getloadavg())
        print(f"ratio min / median: {min(ratios):.2f} / {statistics.median(ratios):.2f} (goal <= 2); "
              f"the download / tar: {min(downloads):.2f} / {statistics.median(downloads):.2f}; load average {load}")
