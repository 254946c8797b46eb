"""`zelvane doctor` and a second `zelvane init` as whole processes, each in a
fresh temporary home (HOME = ZELVANE_HOME), working directory and data
directory, every build given in ZELVANE_COMMANDS (name=path pairs separated
by commas; default: the .venv of this tree) taken in alternating rounds:

  hung   a fake command on PATH for every registry client that has a status
         command, each sleeping forever: doctor (goal <= 35 s);
  real   the real clients on CLIENTS_PATH (a PATH prefix holding claude,
         codex, gemini, qwen, copilot, cline, opencode and droid), registered
         once by a first `zelvane init`: doctor --json (goal <= 3 s) and the
         second `zelvane init` (goal <= 5 s).

/usr/bin/python3 bench/startup/clients_status.py hung|real [ROUNDS, default 3]
Prints min / median per build and figure, and the load average beside them."""
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
HUNG = ["claude", "codex", "gemini", "qwen", "copilot", "opencode", "devin", "openhands"]


def builds():
    named = os.environ.get("ZELVANE_COMMANDS", f"this={ROOT / '.venv' / 'bin' / 'zelvane'}")
    return dict(pair.split("=", 1) for pair in named.split(","))


def place(tmp, extra_path):
    home, work, data = tmp / "home", tmp / "work", tmp / "data"
    for d in (home, work):
        d.mkdir()
    (work / ".git").mkdir()
    env = {"PATH": f"{extra_path}:/usr/bin:/bin", "HOME": str(home), "ZELVANE_HOME": str(home),
           "ZELVANE_DATA_DIR": str(data), "LANG": "C.UTF-8", "TERM": "dumb", "NO_COLOR": "1"}
    return env, work


def timed(argv, env, cwd):
    started = time.perf_counter()
    done = subprocess.run(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=900)
    return time.perf_counter() - started, done


def hung_round(command):
    with tempfile.TemporaryDirectory() as t:
        tmp = pathlib.Path(t)
        bin_dir = tmp / "bin"
        bin_dir.mkdir()
        for name in HUNG:
            (bin_dir / name).write_text("#!/bin/sh\nexec sleep 3600\n")
            (bin_dir / name).chmod(0o755)
        env, work = place(tmp, bin_dir)
        seconds, _ = timed([command, "doctor"], env, work)
        return {"doctor, every status command hung": seconds}


def real_round(command):
    with tempfile.TemporaryDirectory() as t:
        tmp = pathlib.Path(t)
        env, work = place(tmp, os.environ["CLIENTS_PATH"])
        _, first = timed([command, "init"], env, work)
        if first.returncode != 0:
            print(first.stdout.decode(), first.stderr.decode(), file=sys.stderr)
        second, again = timed([command, "init"], env, work)
        if b"Nothing to change" not in again.stdout:
            print(again.stdout.decode(), file=sys.stderr)
        doctor, _ = timed([command, "doctor", "--json"], env, work)
        subprocess.run([command, "stop"], env=env, capture_output=True)
        return {"second init, eight real clients": second, "doctor --json, eight real clients": doctor}


def main():
    mode = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    one = hung_round if mode == "hung" else real_round
    times = {}
    for r in range(rounds):
        order = list(builds().items())
        if r % 2:
            order.reverse()
        for name, command in order:
            for figure, seconds in one(command).items():
                times.setdefault((figure, name), []).append(seconds)
    for (figure, name), values in times.items():
        print(f"{figure} [{name}]: min {min(values):.2f} s, median {statistics.median(values):.2f} s "
              f"({rounds} rounds)")
    print("load average: " + " ".join(f"{x:.1f}" for x in os.getloadavg()))


if __name__ == "__main__":
    main()
