#!/usr/bin/python3
"""The Brain's JSON routes and page script against their peers, each figure
three runs of alternating rounds in one process; prints each run's medians,
the ratios as min / median of the three runs and the load average.

- search: /brain/search?q=payment retry over 10^4 entries of 1 KiB, against
  SQLite FTS5 (Python's sqlite3 on Debian's libsqlite3) `MATCH 'payment retry'`
  ordered by bm25 over the same texts in memory, both warm, goal <= 3;
- graph: `curl` of /brain/graph at 10^4 entries against `jq -c .` of a file
  holding the same bytes, both whole processes, goal <= 2; the same at 10^5
  entries, recorded;
- summary: /brain/summary at 10^4 entries against `python3 -m http.server`
  serving a file of the same bytes, goal <= 1;
- history: /brain/summary on a store with 10^5 commits on the branch against
  a store with 10, both holding the same 10 entries, goal <= 1.5;
- page script: GET /brain/app.js against `python3 -m http.server` serving
  the same file, goal <= 0.5.
Every HTTP figure uses one client: a fresh connection per request that asks
to close, read to the end (`daemon.get_raw`). Stores are filled through /cli
of daemons run with `--fsync never`; everything lives in a temporary
directory, and every process started is stopped.
    ZELVANE_COMMAND  the zelvane to measure (default: the worktree's .venv)
    ROUNDS           rounds of each run (default 30; a quarter of them for the
                     graph at 10^5 entries)
    FIGURES          the figures to run, of search, graph, graph-fresh,
                     graph-wide, summary, summary-fresh, script, history,
                     separated by commas (default: all); only the stores they
                     need are filled. The -fresh figures put one entry of
                     another namespace before each request, so that the answer
                     is made afresh rather than given from the kept one
"""
import os
import random
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

from daemon import Daemon, body_of, get_raw

rounds = int(os.environ.get("ROUNDS", "30"))
ALL_FIGURES = ("search", "graph", "graph-fresh", "graph-wide", "summary", "summary-fresh", "script", "history")
chosen = set(os.environ.get("FIGURES", ",".join(ALL_FIGURES)).split(","))
NS = "shop"
KINDS = ["decision", "fact", "lesson", "task", "note"]
QUERY = "payment retry"
SEARCH_LIMIT = 50  # as many hits as the route gives


def texts(count, seed=34):
    """`count` texts of 1 KiB from a fixed vocabulary; about one in ten
    mentions a payment, about one in ten a retry."""
    rng = random.Random(seed)
    vocabulary = [a + b for a in ("ba", "ce", "di", "fo", "gu", "ha", "ji", "ko", "lu", "me", "ni", "po", "ru",
                                  "sa", "te", "vo") for b in ("rat", "len", "mon", "dis", "tor", "pek", "sul",
                                                            "van", "qir", "zed", "bol", "nim")]
    vocabulary += ["ledger", "provider", "refund", "invoice", "customer", "queue", "timeout", "webhook"]
    out = []
    for _ in range(count):
        words = []
        while sum(len(w) + 1 for w in words) < 1024:
            roll = rng.random()
            words.append("payment" if roll < 0.004 else "retry" if roll < 0.008 else rng.choice(vocabulary))
        out.append(" ".join(words)[:1024])
    return out


def fill(daemon, count, seed=34):
    for i, text in enumerate(texts(count, seed)):
        kind = KINDS[i % 5]
        value = '{"title": "%s"}' % text[:200] if kind == "task" else text
        daemon.put(f"{NS}:{kind}:item-{i}", value)


def overwrite(daemon, commits):
    """`commits` puts over the ten keys, the last ten writing what a store
    of ten puts holds."""
    for i in range(commits):
        daemon.put(f"{NS}:note:n{i % 10}", f"note {i % 10}" if i >= commits - 10 else f"value {i}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FileServer:
    """`python3 -m http.server` on a folder."""

    def __init__(self, folder):
        self.port = free_port()
        self.process = subprocess.Popen(["/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1",
                                         "--directory", str(folder), str(self.port)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(500):
            try:
                socket.create_connection(("127.0.0.1", self.port)).close()
                return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("http.server did not start")

    def get(self, name):
        return body_of(get_raw(self.port, "/" + name))

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)


def timed(action):
    started = time.perf_counter()
    action()
    return time.perf_counter() - started


def figure(title, ours, peer, goal, rounds=rounds):
    """Three runs of `rounds` alternating rounds (the order flips each round,
    after one warming call of each); prints the medians of each run and the
    ratio ours / peer as min / median of the three runs."""
    print(title)
    ratios = []
    for run in range(3):
        ours(), peer()
        times = {"ours": [], "peer": []}
        for r in range(rounds):
            order = [("ours", ours), ("peer", peer)]
            for name, action in order if r % 2 == 0 else reversed(order):
                times[name].append(timed(action))
        mine, theirs = (statistics.median(times[n]) * 1000 for n in ("ours", "peer"))
        ratios.append(mine / theirs)
        print(f"  run {run + 1}: ours {mine:.3f} ms, peer {theirs:.3f} ms, ratio {ratios[-1]:.2f}")
    load = ", ".join(f"{x:.1f}" for x in os.getloadavg())
    print(f"  ratio min / median: {min(ratios):.2f} / {statistics.median(ratios):.2f} "
          f"(goal <= {goal}); load average {load}")
    sys.stdout.flush()


def process(argv):
    return lambda: subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def search_figure(entries):
    search = f"/brain/search?ns={NS}&q={urllib.parse.quote(QUERY)}"
    db = sqlite3.connect(":memory:")
    db.execute("CREATE VIRTUAL TABLE docs USING fts5(key, body)")
    db.executemany("INSERT INTO docs VALUES (?, ?)",
                   ((f"item-{i}", t) for i, t in enumerate(texts(10_000))))
    db.commit()
    fts = f"SELECT key FROM docs WHERE docs MATCH '{QUERY}' ORDER BY bm25(docs) LIMIT {SEARCH_LIMIT}"
    hits = entries.get(search).count(b'"key"')
    print(f"search hits: ours {hits}, FTS5 {len(db.execute(fts).fetchall())} (limit {SEARCH_LIMIT})")
    figure(f"search `{QUERY}` over 10^4 entries of 1 KiB: /brain/search against SQLite FTS5 MATCH + bm25",
           lambda: entries.get(search), lambda: db.execute(fts).fetchall(), 3)


with tempfile.TemporaryDirectory(prefix="zelvane-bench-brain-") as scratch:
    scratch = Path(scratch)
    files = scratch / "files"
    files.mkdir()
    fast = ("--fsync", "never")
    with Daemon(scratch / "wide", *fast) as wide, Daemon(scratch / "entries", *fast) as entries, \
            Daemon(scratch / "long", *fast) as long, Daemon(scratch / "short", *fast) as short:
        # The two large stores fill side by side; each is about 10^5 puts.
        started = time.perf_counter()
        fillers = []
        if "graph-wide" in chosen:
            fillers.append(threading.Thread(target=fill, args=(wide, 100_000, 7)))
        if "history" in chosen:
            fillers.append(threading.Thread(target=overwrite, args=(long, 100_000)))
        for thread in fillers:
            thread.start()
        fill(entries, 10_000)
        overwrite(short, 10)
        for thread in fillers:
            thread.join()
        print(f"stores filled in {time.perf_counter() - started:.0f} s")

        if "search" in chosen:
            search_figure(entries)

        def curl(daemon, target):
            header = scratch / "read-token.txt"  # the token stays off the command line
            header.write_text(f"Authorization: Bearer {daemon.read_token}\n")
            return ["curl", "-sf", "-o", "/dev/null", "-H", f"@{header}", f"http://127.0.0.1:{daemon.port}{target}"]

        # Seconds a request at 10^5: a quarter of the rounds there.
        graphs = [(entries, "10^4", rounds)] if "graph" in chosen else []
        if "graph-wide" in chosen:
            graphs.append((wide, "10^5", max(3, rounds // 4)))
        for daemon, size, graph_rounds in graphs:
            graph = daemon.get(f"/brain/graph?ns={NS}")
            (files / "graph.json").write_bytes(graph)
            figure(f"graph at {size} entries ({len(graph)} bytes): curl /brain/graph against jq -c . of the same bytes",
                   process(curl(daemon, f"/brain/graph?ns={NS}")),
                   process(["sh", "-c", f"jq -c . {files / 'graph.json'} > /dev/null"]), 2, graph_rounds)

        moves = iter(range(10**9))

        def afresh(action):
            """The action after a put elsewhere, which moves the head."""
            def run():
                entries.put("other:note:move", str(next(moves)))
                action()
            return run

        if "graph-fresh" in chosen:
            graph = entries.get(f"/brain/graph?ns={NS}")
            (files / "graph.json").write_bytes(graph)
            figure("graph at 10^4 entries made afresh (a put elsewhere before each): curl against jq -c . + the same put",
                   afresh(process(curl(entries, f"/brain/graph?ns={NS}"))),
                   afresh(process(["sh", "-c", f"jq -c . {files / 'graph.json'} > /dev/null"])), 2)

        summary_target = f"/brain/summary?ns={NS}"
        summary = entries.get(summary_target)
        (files / "summary.json").write_bytes(summary)
        (files / "app.js").write_bytes(body_of(get_raw(entries.port, "/brain/app.js")))
        server = FileServer(files)
        try:
            if "summary" in chosen:
                figure(f"summary at 10^4 entries ({len(summary)} bytes) against python3 -m http.server, same bytes",
                       lambda: entries.get(summary_target), lambda: server.get("summary.json"), 1)
            if "summary-fresh" in chosen:
                figure("summary at 10^4 entries made afresh (a put elsewhere before each) against http.server + the "
                       "same put", afresh(lambda: entries.get(summary_target)), afresh(lambda: server.get("summary.json")),
                       1)
            if "script" in chosen:
                figure("GET /brain/app.js against python3 -m http.server, same file",
                       lambda: body_of(get_raw(entries.port, "/brain/app.js")), lambda: server.get("app.js"), 0.5)
        finally:
            server.stop()

        if "history" in chosen:
            assert long.get(summary_target).count(b"note ") == short.get(summary_target).count(b"note ")
            figure("summary with 10^5 commits of history against the same with 10 commits",
                   lambda: long.get(summary_target), lambda: short.get(summary_target), 1.5)
