#!/usr/bin/env bash
# Installs Zelvane on this machine: the Debian packages it needs, a Release
# build, and (once the Python module exists) the wheel in a virtual
# environment with `zelvane` linked onto PATH.
#   ZELVANE_VENV   the virtual environment to install into (default: .venv here)
#   ZELVANE_BIN    where to link the `zelvane` command (default: /usr/local/bin)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release

if [[ -x scripts/wheel.sh ]]; then
  scripts/wheel.sh
fi
echo "install: done"
