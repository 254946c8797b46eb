#!/usr/bin/env bash
# Installs the Debian packages that building and testing Zelvane need.
# Idempotent and quick: apt runs only when a package is missing.
#   scripts/deps.sh          packages for building and running
#   scripts/deps.sh --test   also the packages the test suites need
#   scripts/deps.sh --bench  also the packages the benchmarks need
# Every package a step uses is named here, checked against a minimal
# Debian 12 (debootstrap --variant=minbase), so a step never depends on what
# a machine happens to have. Node: Debian's nodejs (18) only runs npm; each
# Node suite takes Node 22 from npm's `node` package in its own folder.
set -euo pipefail

build_packages=(
  g++ cmake ninja-build pkg-config git
  librust-blake3-dev nlohmann-json3-dev libre2-dev libicu-dev libssl-dev
  libboost1.74-dev libboost-system1.74-dev libspdlog-dev libsqlite3-dev
  python3-dev python3-venv python3-setuptools python3-wheel python3-pip
)
test_packages=(
  b3sum libgtest-dev libgmock-dev librapidcheck-dev patch
  clang-16 libclang-rt-16-dev lld-16
  python3-pytest python3-pytest-xdist python3-numpy python3-tomlkit
  bash-completion fish zsh elvish tmux curl procps
  nodejs npm ca-certificates
  chromium fonts-dejavu-core
  debootstrap ccache
)

# NumPy's baselines in bench_engine: the reference BLAS comes with NumPy,
# OpenBLAS (threaded) is the tuned one; the sqlite3 command is the peer of
# the script runner and of the put through the daemon.
bench_packages=(
  libbenchmark-dev python3-numpy libopenblas0-pthread sqlite3 curl
  nodejs npm ca-certificates
)

wanted=("${build_packages[@]}")
for flag in "$@"; do
  case "$flag" in
    --test) wanted+=("${test_packages[@]}") ;;
    --bench) wanted+=("${bench_packages[@]}") ;;
    *) echo "deps: unknown option $flag (--test, --bench)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${wanted[@]}"; do
  # A command already on PATH (node, npm from another source) counts as present.
  case "$p" in nodejs) command -v node >/dev/null && continue ;; npm) command -v npm >/dev/null && continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
