#!/usr/bin/python3
"""The Brain's export of 10^4 entries against `tar -cf -` of the same bytes,
measured alternately in one run; prints medians and the ratio.

The export is `curl` of the daemon's /brain/export with `preview=1` (the
preview builds the whole file, withholding scan included, so that its size
is exact), written to /dev/null; the peer is `tar -cf - .` of a folder that
holds each entry's value as one file, written to /dev/null. The store is
filled through the daemon's MCP endpoint; the data directory is temporary and
the daemon is stopped at the end.
    ZELVANE_COMMAND  the zelvane to measure (default: the worktree's .venv)
    ROUNDS           runs of each (default 10)
"""
import json
import os
import subprocess
import tempfile
import urllib.request
from pathlib import Path

from alternating import compare

here = Path(__file__).resolve().parent
zelvane = os.environ.get("ZELVANE_COMMAND", str(here.parent.parent / ".venv" / "bin" / "zelvane"))
rounds = int(os.environ.get("ROUNDS", "10"))
entries = 10_000
kinds = ["decision", "fact", "lesson", "task", "note"]


def value_of(i):
    text = (f"Entry {i} keeps what the agents settled: retry a failed payment twice, log the refusal, "
            "and leave the ledger untouched until the provider confirms; see src/pay/retry.rs.")
    return json.dumps({"title": text}) if kinds[i % 5] == "task" else text


with tempfile.TemporaryDirectory(prefix="zelvane-bench-") as scratch:
    scratch = Path(scratch)
    data = scratch / "data"
    daemon = subprocess.Popen([zelvane, "serve", "--data-dir", str(data), "--port", "0", "--idle-timeout", "0"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(1000):
            try:
                endpoint = json.loads((data / "zelvane.endpoint").read_text())
                if endpoint.get("port") and endpoint.get("pid") == daemon.pid:
                    break
            except (FileNotFoundError, ValueError):
                pass
            subprocess.run(["sleep", "0.02"])
        base = f"http://127.0.0.1:{endpoint['port']}"
        session = None

        def rpc(method, params, rid):
            global session
            headers = {"Authorization": f"Bearer {endpoint['token']}", "Content-Type": "application/json",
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
        export = ["curl", "-sS", "-o", "/dev/null", "-H", f"Authorization: Bearer {endpoint['read_token']}",
                  f"{base}/brain/export?preview=1&ns=shop"]
        tar = ["sh", "-c", f"tar -cf - -C {values} . > /dev/null"]
        compare(f"export of {entries} entries (preview=1) against tar -cf - of the same bytes",
                {"export": export, "tar": tar}, rounds)
    finally:
        subprocess.run([zelvane, "stop", "--data-dir", str(data)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        daemon.wait(timeout=30)
