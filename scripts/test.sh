#!/usr/bin/env bash
# Runs the test suites of Zelvane and exits non-zero when any fails:
#   unit              unit tests under address+undefined sanitizers
#   daemon-sanitized  the daemon's load and fault tests against the command
#                     built with address+undefined sanitizers
#   stress            stress tests under the thread sanitizer
#   fuzz              each fuzz target for a bounded time, side by side
#   python            the Python suite against the installed command
#   mcp toml browser agents
#                     the Node suites: the MCP SDK and conformance suite, the
#                     TOML oracles, the Brain page in Chromium, real agent CLIs
#   fresh-debian      the README's first command and the Python suite in a
#                     minimal Debian 12 made by debootstrap (scripts/fresh_debian.sh)
#   scripts/test.sh            every suite (CI runs exactly this)
#   scripts/test.sh SUITE...   only the named suites
#   ZELVANE_FUZZ_SECONDS   seconds for each fuzz target (default 30)
#
# The three builds (release, asan with the fuzz targets, tsan) run one after
# another, each with every core; the suites of a finished build run while the
# next one builds, the fresh Debian suite at a lower priority. Each suite's
# output is printed whole when it ends, under its name and time.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
all_suites=(unit daemon-sanitized stress fuzz python mcp toml browser agents fresh-debian)
if (($#)); then wanted=("$@"); else wanted=("${all_suites[@]}"); fi
for name in "${wanted[@]}"; do
  [[ " ${all_suites[*]} " == *" $name "* ]] || { echo "test: unknown suite $name (${all_suites[*]})" >&2; exit 2; }
done
wants() { [[ " ${wanted[*]} " == *" $1 "* ]]; }

results=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait; rm -rf "$results"' EXIT

suite() {  # suite NAME COMMAND...: runs one suite, its output kept for the report
  local name=$1 start status; shift
  start=$SECONDS
  "$@" >"$results/$name.log" 2>&1
  status=$?
  echo "$status $((SECONDS - start))" >"$results/$name.status"
  {
    echo "=== $name ($((SECONDS - start)) s)"
    cat "$results/$name.log"
    ((status == 0)) || echo "=== $name FAILED (exit $status)"
  } >"$results/$name.report"
  # One report at a time on standard output, never interleaved.
  flock "$results" cat "$results/$name.report"
  return $status
}
skip() {  # skip NAME...: suites whose build failed count as failed
  local name
  for name in "$@"; do
    wants "$name" || continue
    echo "1 0" >"$results/$name.status"
    flock "$results" echo "=== $name not run: its build failed"
  done
}

build() {  # build PRESET [TARGET...]: configure and build with every core
  local preset=$1; shift
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs" "${@/#/--target=}"
}

unit() { ctest --preset asan -j "$jobs"; }
daemon_sanitized() {
  ZELVANE_COMMAND=$root/build/asan/tests/zelvane_sanitized ZELVANE_SANITIZED=1 \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/py/test_daemon_reliability.py tests/py/test_daemon_faults.py
}
stress() { ctest --preset tsan; }
fuzz_one() {  # fuzz_one BINARY SECONDS: one target from its corpus, in a folder of its own
  local bin=$1 seconds=$2 name=${1##*/fuzz_} work status
  work=$(mktemp -d)
  [[ -d tests/fuzz/corpus/$name ]] && cp -r "tests/fuzz/corpus/$name/." "$work/"
  "$bin" -max_total_time="$seconds" -print_final_stats=0 "$work" >"$work.log" 2>&1
  status=$?
  if ((status)); then echo "fuzz: $name FAILED"; tail -n 60 "$work.log"; else echo "fuzz: $name for ${seconds}s"; fi
  rm -rf "$work" "$work.log"
  return $status
}
fuzz() {  # every target at once, as many side by side as there are cores
  local seconds=${ZELVANE_FUZZ_SECONDS:-30}
  export -f fuzz_one
  find build/asan/tests -maxdepth 1 -type f -executable -name 'fuzz_*' | sort |
    xargs -P "$jobs" -I{} bash -c 'fuzz_one "$1" "$2"' _ {} "$seconds"
}
python_suite() { /usr/bin/python3 -m pytest -q -p no:cacheprovider -n "$jobs" tests/py; }
node_suite() {  # node_suite FOLDER: npm's own Node (the folder's `node` package) runs the tests
  (cd "tests/$1" && npm ci --no-audit --no-fund >/dev/null && npm test)
}
install_quietly() {
  local log
  log=$(mktemp)
  if ! scripts/install.sh >"$log" 2>&1; then tail -n 60 "$log"; rm -f "$log"; return 1; fi
  rm -f "$log"
}

scripts/deps.sh --test || exit 1
# A compiler cache, where there is one, spares a rebuild of what did not
# change since the last run on this machine; it changes no result.
if command -v ccache >/dev/null; then
  # The compiler is known by its content, as in the fresh Debian root, which
  # shares this cache.
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_COMPILERCHECK=content
fi

release_suites=(python mcp toml browser agents fresh-debian)
if wants python || wants mcp || wants toml || wants browser || wants agents || wants fresh-debian; then
  if suite install install_quietly; then
    # After the release build, whose compiled files the fresh root then finds
    # in the compiler cache; at a lower priority than the builds that follow.
    wants fresh-debian && suite fresh-debian nice -n 10 scripts/fresh_debian.sh &
    {
      wants python && suite python python_suite &
      for name in mcp toml browser agents; do
        wants $name && [[ -f tests/$name/package.json ]] && suite $name node_suite $name &
      done
      wait
    } &
  else
    skip "${release_suites[@]}"
  fi
fi
if wants unit || wants daemon-sanitized || wants fuzz; then
  if suite build-asan build asan; then
    {
      wants unit && suite unit unit
      # The fuzz targets run a fixed time each: beside the daemon's tests,
      # which wait on processes more than they compute.
      wants fuzz && suite fuzz fuzz &
      wants daemon-sanitized && suite daemon-sanitized daemon_sanitized
      wait
    } &
  else
    skip unit daemon-sanitized fuzz
  fi
fi
if wants stress; then
  if suite build-tsan build tsan; then suite stress stress & else skip stress; fi
fi
wait

passed=0 failed=0 failures=()
for name in "${wanted[@]}"; do
  [[ -f $results/$name.status ]] || continue  # a Node suite without its folder
  read -r status seconds <"$results/$name.status"
  if ((status == 0)); then passed=$((passed + 1)); else failed=$((failed + 1)); failures+=("$name"); fi
done
echo
((failed)) && echo "failed suites: ${failures[*]}"
echo "suites: $passed passed, $failed failed"
((failed == 0))
