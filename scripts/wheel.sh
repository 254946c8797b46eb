#!/usr/bin/env bash
# Builds the `zelvane` wheel around the release build's `_zelvane.abi3.so`
# (and the shared objects it loads from the package's folder),
# installs it into a virtual environment and links the `zelvane` console
# script onto PATH. Offline: Debian's setuptools, wheel and pip, no index.
# Quick when nothing changed since the last install.
#   ZELVANE_VENV   the virtual environment (default: .venv here)
#   ZELVANE_BIN    where to link `zelvane` (default: /usr/local/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
python=/usr/bin/python3
module=$root/build/release/python/_zelvane.abi3.so
# The shared objects the module loads from its package folder (the regular
# expression engine), laid out there by the build.
libraries=$root/build/release/python/zelvane
version_file=$root/build/release/python/version.txt  # written by CMake from project(VERSION)
venv=$(realpath -m "${ZELVANE_VENV:-$root/.venv}")
bin=${ZELVANE_BIN:-/usr/local/bin}

if [[ ! -f $module || ! -f $version_file || -z $(ls "$libraries"/*.so 2>/dev/null) ]]; then
  echo "wheel: $module is missing; build the release preset first" >&2
  exit 1
fi
if [[ ! -x $venv/bin/python ]]; then
  # System site-packages stay visible, so Debian's pytest runs in it too.
  "$python" -m venv --system-site-packages "$venv"
fi

stamp_file=$venv/.zelvane-wheel
version=$(cat "$version_file")
stamp=$(cat "$module" "$libraries"/*.so "$version_file" python/setup.py python/pyproject.toml python/zelvane/*.py python/bin/* | sha256sum | cut -d' ' -f1)
if [[ ! -x $venv/bin/zelvane || ! -f $stamp_file || $(cat "$stamp_file") != "$stamp" ]]; then
  stage=$root/build/release/wheel
  rm -rf "$stage"
  mkdir -p "$stage/src" "$stage/dist"
  cp -r python/setup.py python/pyproject.toml python/zelvane python/bin "$stage/src/"
  cp "$libraries"/*.so "$stage/src/zelvane/"
  ZELVANE_MODULE=$module ZELVANE_VERSION=$version "$python" -m pip wheel --quiet --disable-pip-version-check \
    --no-build-isolation --no-index --no-deps --wheel-dir "$stage/dist" "$stage/src"
  wheel=$(echo "$stage"/dist/zelvane-"$version"-*.whl)
  "$venv/bin/python" -m pip install --quiet --disable-pip-version-check --root-user-action=ignore \
    --no-index --no-deps --force-reinstall "$wheel"
  echo "$stamp" >"$stamp_file"
  echo "wheel: installed ${wheel##*/} into $venv"
fi

mkdir -p "$bin"
ln -sfn "$venv/bin/zelvane" "$bin/zelvane"
