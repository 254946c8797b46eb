#!/usr/bin/env bash
# Proves that the README's first command works on a truly fresh Debian 12:
# makes a minimal root with debootstrap (from Debian's archive only), clones
# this repository's HEAD into it at this repository's own path, runs the
# README's first command there exactly as the README writes it, checks
# `zelvane --version` and a put and a get
# through the daemon, then runs the Python suite of the test command there, so
# that a package missing from scripts/deps.sh shows. Needs root. The root is
# made once per run, shared by the steps, and removed on every way out.
#   ZELVANE_DEBIAN_MIRROR   the archive debootstrap reads (default: Debian's own)
#   ZELVANE_FRESH_DIR       where the root is made (default: build/fresh-debian)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
mirror=${ZELVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
work=$(realpath -m "${ZELVANE_FRESH_DIR:-$repo/build/fresh-debian}")
target=$work/root

step() { echo "fresh-debian: $*"; }

# Every process still running inside the root, then every mount below it.
release_root() {
  local pid
  for pid in /proc/[0-9]*; do
    [[ $(readlink "$pid/root" 2>/dev/null) == "$target" ]] && kill -KILL "${pid#/proc/}" 2>/dev/null
  done
  sleep 0.2
  local mounts
  mounts=$(awk -v t="$target" '$2 == t || index($2, t "/") == 1 {print $2}' /proc/mounts | sort -r)
  for m in $mounts; do umount -l "$m" 2>/dev/null || true; done
}
cleanup() {
  release_root
  # Never remove through a mount that is still there (the host's /dev, its cache).
  if awk -v t="$target" 'index($2, t "/") == 1 {found = 1} END {exit !found}' /proc/mounts; then
    echo "fresh-debian: $target still has mounts; left in place" >&2
    return
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

[[ $(id -u) == 0 ]] || { echo "fresh-debian: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "fresh-debian: needs debootstrap (scripts/deps.sh --test)" >&2; exit 1; }

# The README's first command: the first line of its first `sh` block, less its comment.
first_command=$(awk '/^```sh$/ {inside = 1; next} inside {print; exit}' README.md | sed -E 's/[[:space:]]+#.*$//')
[[ -n $first_command ]] || { echo "fresh-debian: no first command found in README.md" >&2; exit 1; }

cleanup
mkdir -p "$work"
step "debootstrap --variant=minbase bookworm from $mirror"
debootstrap --variant=minbase bookworm "$target" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 30 "$work/debootstrap.log"; exit 1; }

# What the root needs of the host: name resolution, and the certificate
# authorities the host trusts (a proxy may stand between this machine and the
# npm registry), handed to npm and Node the way the host hands them.
cp /etc/resolv.conf "$target/etc/resolv.conf"
cp /etc/hosts "$target/etc/hosts"
ca_bundle=/etc/ssl/certs/ca-certificates.crt
root_env=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb
  DEBIAN_FRONTEND=noninteractive)
if [[ -f $ca_bundle ]]; then
  cp "$ca_bundle" "$target/etc/host-ca-certificates.crt"
  printf 'cafile=/etc/host-ca-certificates.crt\n' >"$target/root/.npmrc"
  root_env+=(NODE_EXTRA_CA_CERTS=/etc/host-ca-certificates.crt)
fi
# Beside the host's own builds, half the cores build here.
root_env+=(CMAKE_BUILD_PARALLEL_LEVEL=$(( $(nproc) > 3 ? $(nproc) / 2 : 2 )))

mount -t proc proc "$target/proc"
mount -t sysfs sysfs "$target/sys"
mount --rbind /dev "$target/dev"
mount --make-rslave "$target/dev"

# The host's compiler cache, where it has one, is lent to the root: the root
# builds the same sources at the same path with the same compiler and
# headers, so its release build is found there, once the host's own release
# build has run. The settings that make up a cache key are the host's, so
# the root's keys are the host's keys. It changes no result, and a package
# that deps.sh does not install still fails the build.
if command -v ccache >/dev/null; then
  cache=$(ccache -k cache_dir)
  mkdir -p "$cache" "$target$cache"
  mount --bind "$cache" "$target$cache"
  chroot "$target" /usr/bin/env -i "${root_env[@]}" /bin/sh -c \
    'apt-get update -qq && apt-get install -y -qq --no-install-recommends ccache >/dev/null'
  hash_dir=CCACHE_NOHASHDIR=1
  [[ $(ccache -k hash_dir) == true ]] && hash_dir=CCACHE_HASHDIR=1
  root_env+=(CCACHE_DIR="$cache" CCACHE_COMPILERCHECK="$(ccache -k compiler_check)"
    CCACHE_BASEDIR="$(ccache -k base_dir)" "$hash_dir" CCACHE_SLOPPINESS="$(ccache -k sloppiness)"
    CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# The clone sits at this repository's own path inside the root: compiler
# command lines name absolute paths, and the cache finds only what was
# compiled at the same ones.
commit=$(git rev-parse HEAD)
clone=$target$repo
mkdir -p "$(dirname "$clone")"
git clone --quiet "$repo" "$clone"
git -C "$clone" checkout --quiet "$commit"

in_root() {  # in_root COMMAND: a login-free bash in the clone, with only root_env
  chroot "$target" /usr/bin/env -i "${root_env[@]}" /bin/bash -euo pipefail -c "cd ${repo@Q} && $1"
}

step "the README's first command at ${commit:0:12}: $first_command"
in_root "$first_command"
step "zelvane --version, and a put and a get through the daemon"
in_root 'zelvane --version && zelvane put fresh:note:check "from a fresh root" &&
  test "$(zelvane get fresh:note:check)" = "from a fresh root" && zelvane stop'
step "the test command's Python suite"
in_root 'scripts/test.sh python'
step "passed"
