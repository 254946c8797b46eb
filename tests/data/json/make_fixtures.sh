#!/bin/sh
# Regenerates the foreign-writer fixtures of the JSON record tests: the same
# records written by Python's json.dumps (ASCII-only, \uXXXX escapes, spaces
# after separators) and by Node's JSON.stringify (raw UTF-8, indented).
set -eu
cd "$(dirname "$0")"
/usr/bin/python3 - <<'PY'
import json
data = {
    "version": 1,
    "stats": {"caf\u00e9": {"claude-code": {"briefings": 2, "briefing_bytes": 512, "finds": 1}}},
    "facts": {"caf\u00e9:fact:1": {"order": 4, "hashes": {"src/\u00fcber.rs": "ab12", "gone.rs": None}}},
    "next_order": 9,
    "seen": {"caf\u00e9": {"claude-code": {"main": {"commit": "00ff", "seq": 3, "order": 5}}}},
    "maintenance": {"caf\u00e9": {"off": False, "fired": {"tidy": "2026-01-01"}, "next": 2}},
    "stale": {"caf\u00e9": ["b", "a"]},
    "fresh": {},
    "briefings": {"claude-code": [{"order": 6, "seq": 3, "branch": "main", "to": "claude-code", "bytes": 512,
                                   "keys": ["caf\u00e9:decision:\U0001F600", "k2"], "handoff": None,
                                   "since_commits": 2, "omitted": {"lesson": 1}, "task": "t\t1"}]},
    "autopilot": {"/repo": {"journal": [{"order": 7, "time": "12:00", "kind": "fork", "branch": None,
                                         "detail": "quote \" and backslash \\ and \u2028"}],
                            "orphans": ["ap/1"]}},
    "reflog_cursors": {"/repo/.git/logs/HEAD": 1234},
    "followed": {"/repo": ["main"]},
}
with open("sidecar_python.json", "w") as f:
    f.write(json.dumps(data))
task = [{"id": "t1", "title": "Caf\u00e9 \U0001F680", "detail": None, "depends_on": [], "accept": "make test",
         "timeout_seconds": 60}]
with open("plan_tasks_python.json", "w") as f:
    f.write(json.dumps(task))
PY
node -e '
const fs = require("fs");
const data = JSON.parse(fs.readFileSync("sidecar_python.json", "utf8"));
fs.writeFileSync("sidecar_node.json", JSON.stringify(data, null, 2) + "\n");
const endpoint = {version: 1, pid: 4242, port: 51234, token: "t\u00f6ken", read_token: null,
  started_unix: 1767225600, zelvane_version: "0.3.0", page_build: "abc123"};
fs.writeFileSync("endpoint_node.json", JSON.stringify(endpoint));
'
