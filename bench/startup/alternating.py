"""Whole-process timings taken alternately in one run, for the start-up
benchmarks beside this file."""
import statistics
import subprocess
import time


def run(argv, env=None, cwd=None):
    started = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, env=env, cwd=cwd)
    return time.perf_counter() - started


def compare(title, commands, rounds, env=None, cwd=None):
    """Runs each of `commands` (name: argv) `rounds` times, alternating the
    order each round after one warming run, every one with `env` and in
    `cwd` when given; prints and returns the medians in milliseconds and the
    ratio of the first to the second."""
    for argv in commands.values():  # warm the file cache
        run(argv, env, cwd)
    times = {name: [] for name in commands}
    for r in range(rounds):
        order = list(commands.items()) if r % 2 == 0 else list(reversed(commands.items()))
        for name, argv in order:
            times[name].append(run(argv, env, cwd))
    medians = {name: statistics.median(values) * 1000 for name, values in times.items()}
    print(title)
    for name, value in medians.items():
        print(f"  {name}: {value:.2f} ms (median of {rounds})")
    first, second = list(medians.values())[:2]
    print(f"  ratio: {first / second:.2f}")
    return medians
