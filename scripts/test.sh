#!/usr/bin/env bash
# Runs every test suite of Zelvane and exits non-zero when any fails:
# unit tests under address+undefined sanitizers, stress tests under the
# thread sanitizer, each fuzz target for a bounded time, the daemon's load
# and fault tests against the command built with address+undefined
# sanitizers, and the Python,
# MCP-client and real-agent suites once they exist.
#   ZELVANE_FUZZ_SECONDS   seconds for each fuzz target (default 30)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
passed=0
failed=0
failures=()

suite() {  # suite NAME COMMAND...
  local name=$1; shift
  echo "=== $name"
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); failures+=("$name"); fi
}

scripts/deps.sh --test || exit 1

unit() {
  cmake --preset asan >/dev/null && cmake --build --preset asan -j "$jobs" &&
    ctest --preset asan -j "$jobs"
}
stress() {
  cmake --preset tsan >/dev/null && cmake --build --preset tsan -j "$jobs" &&
    ctest --preset tsan
}
fuzz() {
  cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$jobs" || return 1
  local seconds=${ZELVANE_FUZZ_SECONDS:-30} ok=0 bin name work
  for bin in build/fuzz/tests/fuzz_*; do
    [[ -x $bin ]] || continue
    name=${bin##*/fuzz_}
    work=$(mktemp -d)
    [[ -d tests/fuzz/corpus/$name ]] && cp -r "tests/fuzz/corpus/$name/." "$work/"
    echo "fuzz: $name for ${seconds}s"
    if ! "$bin" -max_total_time="$seconds" -print_final_stats=0 "$work" >"$work.log" 2>&1; then
      tail -n 60 "$work.log"; ok=1
    fi
    rm -rf "$work" "$work.log"
  done
  return $ok
}
python_suite() {
  local log
  log=$(mktemp)
  if ! scripts/install.sh >"$log" 2>&1; then
    tail -n 60 "$log"; rm -f "$log"; return 1
  fi
  rm -f "$log"
  /usr/bin/python3 -m pytest -q tests/py
}
daemon_sanitized_suite() {  # the daemon's load and fault tests against the asan+ubsan command
  cmake --build --preset asan -j "$jobs" --target zelvane_sanitized || return 1
  ZELVANE_COMMAND=$root/build/asan/tests/zelvane_sanitized ZELVANE_SANITIZED=1 \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    /usr/bin/python3 -m pytest -q tests/py/test_daemon_reliability.py tests/py/test_daemon_faults.py
}
mcp_suite() {
  (cd tests/mcp && npm ci --no-audit --no-fund >/dev/null && npm test)
}
toml_suite() {
  (cd tests/toml && npm ci --no-audit --no-fund >/dev/null && npm test)
}
browser_suite() {
  (cd tests/browser && npm ci --no-audit --no-fund >/dev/null && npm test)
}
agents_suite() {  # real agent CLIs from npm against the installed `zelvane`
  (cd tests/agents && npm ci --no-audit --no-fund >/dev/null && npm test)
}

suite unit unit
[[ -n $(ls tests/stress/*.cpp 2>/dev/null) ]] && suite stress stress
[[ -n $(ls tests/fuzz/*.cpp 2>/dev/null) ]] && suite fuzz fuzz
[[ -n $(ls tests/py/test_*.py 2>/dev/null) ]] && suite python python_suite
[[ -f tests/py/test_daemon_faults.py ]] && suite daemon-sanitized daemon_sanitized_suite
[[ -f tests/mcp/package.json ]] && suite mcp mcp_suite
[[ -f tests/toml/package.json ]] && suite toml toml_suite
[[ -f tests/browser/package.json ]] && suite browser browser_suite
[[ -f tests/agents/package.json ]] && suite agents agents_suite

echo
((failed)) && echo "failed suites: ${failures[*]}"
echo "suites: $passed passed, $failed failed"
((failed == 0))
