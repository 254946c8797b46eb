#!/usr/bin/python3
"""The autopilot hook as a whole process and a fork with its settlement,
each measured alternately in one run against its baseline; prints medians
and ratios.

- `zelvane autopilot hook --client claude-code` for a Bash PreToolUse that no
  rule matches (nothing is sent), against `python3 -c pass`;
- the same for `git push --force origin main` with a daemon running and one
  MCP session of claude-code in the namespace (one POST and a fork; the
  settlement between two runs is not timed), against `python3 -c pass` plus
  a `curl -s -X POST` of the same fork body to the same daemon;
- a Write PreToolUse (one `edit` POST), against the same floor;
- a fork and a passed settle with its merge through /autopilot (two POSTs on
  one connection, one entry written on the fork between them), against
  `git switch -c x && git commit && git switch main && git merge x` of the
  same shape in a small repository.

Every directory is temporary and the daemon started is stopped.
    ZELVANE_COMMAND  the zelvane to measure (default: the worktree's .venv)
    ROUNDS           runs of each figure (default 30)
"""
import http.client
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

here = Path(__file__).resolve().parent
zelvane = os.environ.get("ZELVANE_COMMAND", str(here.parent.parent / ".venv" / "bin" / "zelvane"))
rounds = int(os.environ.get("ROUNDS", "30"))
curl = shutil.which("curl") or "/usr/bin/curl"
git = shutil.which("git") or "/usr/bin/git"
NS = "bench-app"


def timed(argv, stdin=b"", env=None, cwd=None):
    started = time.perf_counter()
    subprocess.run(argv, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, env=env,
                   cwd=cwd)
    return (time.perf_counter() - started) * 1000


def report(title, figures, goal):
    print(title)
    for name, values in figures.items():
        print(f"  {name}: {statistics.median(values):.2f} ms (median of {len(values)})")
    print(f"  {goal}")


class Daemon:
    def __init__(self, data):
        endpoint = json.loads((data / "zelvane.endpoint").read_text())
        self.port, self.token = endpoint["port"], endpoint["token"]
        self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)

    def post(self, route, body, extra=None):
        headers = {"Authorization": f"Bearer {self.token}", "Content-Type": "application/json",
                   "Accept": "application/json, text/event-stream", **(extra or {})}
        self.conn.request("POST", route, json.dumps(body), headers)
        answer = self.conn.getresponse()
        return answer.status, dict(answer.getheaders()), answer.read()


with tempfile.TemporaryDirectory(prefix="zelvane-bench-autopilot-") as scratch:
    scratch = Path(scratch)
    data, repo = scratch / "data", scratch / "repo"
    subprocess.run([git, "init", "-q", "-b", "main", str(repo)], check=True)
    (repo / "zelvane-autopilot.toml").write_text("enabled = true\n[fork]\nbefore_risky = true\nmax_files = 1000000\n")
    env = dict(os.environ, ZELVANE_DATA_DIR=str(data), ZELVANE_NAMESPACE=NS)
    hook = [zelvane, "autopilot", "hook", "--client", "claude-code"]
    floor = ["/usr/bin/python3", "-c", "pass"]
    event = lambda name, tool, tool_input: json.dumps({  # noqa: E731
        "session_id": "s", "cwd": str(repo), "hook_event_name": name, "tool_name": tool, "tool_use_id": "t",
        "tool_input": tool_input, "tool_response": {"stdout": "ok\nexit:0", "stderr": ""}}).encode()
    try:
        subprocess.run([zelvane, "put", "--data-dir", str(data), "warm", "up"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        daemon = Daemon(data)
        status, headers, _ = daemon.post("/mcp", {
            "jsonrpc": "2.0", "id": 1, "method": "initialize",
            "params": {"protocolVersion": "2025-11-25", "clientInfo": {"name": "claude-code", "version": "1"},
                       "capabilities": {"experimental": {"zelvane/session": {"namespace": NS}}}}})
        assert status == 200, status
        session = {"Mcp-Session-Id": headers["Mcp-Session-Id"], "MCP-Protocol-Version": "2025-11-25"}
        daemon.post("/mcp", {"jsonrpc": "2.0", "method": "notifications/initialized"}, session)

        plain = event("PreToolUse", "Bash", {"command": "ls -la"})
        risky = event("PreToolUse", "Bash", {"command": "git push --force origin main"})
        settle = event("PostToolUse", "Bash", {"command": "git push --force origin main"})
        fork_body = scratch / "fork.json"
        fork_body.write_text(json.dumps({"action": "fork", "client": "claude-code", "namespace": "elsewhere",
                                         "tool_use_id": "t", "rule": "history-rewrite",
                                         "command": "git push --force origin main"}))
        auth = scratch / "auth.txt"  # the token stays off the command line
        auth.write_text(f"Authorization: Bearer {daemon.token}\nContent-Type: application/json\n")
        post_fork = [curl, "-s", "-X", "POST", "-o", "/dev/null", "-H", f"@{auth}", "--data-binary", f"@{fork_body}",
                     f"http://127.0.0.1:{daemon.port}/autopilot"]

        figures = {"hook, Bash not risky": [], "hook, Bash risky (fork)": [], "hook, Write (edit)": [],
                   "python3 -c pass": [], "curl POST /autopilot fork": []}
        for r in range(rounds + 1):
            row = {"hook, Bash not risky": lambda: timed(hook, plain, env),
                   "hook, Bash risky (fork)": lambda: timed(hook, risky, env),
                   "hook, Write (edit)": lambda: timed(hook, event("PreToolUse", "Write", {
                       "file_path": str(repo / f"f{r}.py")}), env),
                   "python3 -c pass": lambda: timed(floor),
                   "curl POST /autopilot fork": lambda: timed(post_fork)}
            for name in (row if r % 2 == 0 else reversed(list(row))):
                value = row[name]()
                if name == "hook, Bash risky (fork)":
                    subprocess.run(hook, input=settle, env=env, check=True)  # settles it, untimed
                if r:  # the first round warms the caches
                    figures[name].append(value)
        med = {name: statistics.median(values) for name, values in figures.items()}
        report("the hook as a whole process", figures, "goals below")
        print(f"  not risky / python3 -c pass: {med['hook, Bash not risky'] / med['python3 -c pass']:.2f}  "
              "(goal <= 1.3)")
        floor_and_post = med["python3 -c pass"] + med["curl POST /autopilot fork"]
        print(f"  risky / (python3 -c pass + curl POST): {med['hook, Bash risky (fork)'] / floor_and_post:.2f}  "
              "(goal <= 1.3)")
        print(f"  Write / (python3 -c pass + curl POST): {med['hook, Write (edit)'] / floor_and_post:.2f}  "
              "(goal <= 1.3)")

        # A fork and its passed settle with a merge, against git's own.
        subprocess.run([git, "-C", str(repo), "-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q",
                        "--allow-empty", "-m", "base"], check=True)
        common = {"client": "claude-code", "namespace": NS, "tool_use_id": "t"}

        def ours(r):
            started = time.perf_counter()
            daemon.post("/autopilot", {"action": "fork", **common, "rule": "r", "command": f"step {r}"})
            daemon.post("/mcp", {"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {
                "name": "zelvane_put", "arguments": {"key": f"k{r}", "value": "v"}}}, session)
            daemon.post("/autopilot", {"action": "settle", **common, "outcome": "passed"})
            return (time.perf_counter() - started) * 1000

        def theirs(r):
            g = [git, "-C", str(repo), "-c", "user.name=b", "-c", "user.email=b@b"]
            started = time.perf_counter()
            subprocess.run(g + ["switch", "-q", "-c", f"x{r}"], check=True)
            subprocess.run(g + ["commit", "-q", "--allow-empty", "-m", f"step {r}"], check=True)
            subprocess.run(g + ["switch", "-q", "main"], check=True)
            subprocess.run(g + ["merge", "-q", "--no-ff", "-m", "merge", f"x{r}"], check=True)
            return (time.perf_counter() - started) * 1000

        pair = {"fork, put, passed settle through /autopilot": [], "git switch -c, commit, switch, merge": []}
        for r in range(rounds + 1):
            for name, f in ([("fork, put, passed settle through /autopilot", ours),
                             ("git switch -c, commit, switch, merge", theirs)][:: 1 if r % 2 == 0 else -1]):
                value = f(r)
                if r:
                    pair[name].append(value)
        report("a fork and its merge", pair, "")
        a, b = (statistics.median(v) for v in pair.values())
        print(f"  ratio: {a / b:.2f}  (goal <= 1)")
    finally:
        subprocess.run([zelvane, "stop", "--data-dir", str(data)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
sys.exit(0)
