"""Finds the installed `_zelvane` module and `zelvane` command for the tests.

scripts/install.sh installs the wheel into the virtual environment named by
ZELVANE_VENV (default: .venv at the top of the repository); the tests run
under Debian's /usr/bin/python3 and import the module from there.
"""
import os
import pathlib
import site
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
VENV = (ROOT / os.environ.get("ZELVANE_VENV", ".venv")).resolve()
SITE_PACKAGES = VENV / "lib" / f"python{sys.version_info[0]}.{sys.version_info[1]}" / "site-packages"

try:
    import _zelvane  # noqa: F401
except ImportError:
    site.addsitedir(str(SITE_PACKAGES))
    import _zelvane  # noqa: F401


@pytest.fixture(scope="session")
def module_env():
    """An environment in which a child Python imports the same module."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.dirname(_zelvane.__file__)
    return env


@pytest.fixture(scope="session")
def zelvane_command():
    """The console script that the wheel installed beside the interpreter, or the program
    ZELVANE_COMMAND names (the command built with sanitizers)."""
    if os.environ.get("ZELVANE_COMMAND"):
        return os.environ["ZELVANE_COMMAND"]
    path = VENV / "bin" / "zelvane"
    assert os.access(path, os.X_OK), f"{path} is missing: run scripts/install.sh first"
    return str(path)


@pytest.fixture
def env(tmp_path):
    """The process environment with its own policy file (empty) and no data-directory variable.
    A test module may define its own `env` in place of this one."""
    policy = tmp_path / "policy.toml"
    policy.write_text("")
    values = dict(os.environ)
    values.pop("ZELVANE_DATA_DIR", None)
    values["ZELVANE_POLICY_FILE"] = str(policy)
    values["ZELVANE_FORBID_PER_USER_DATA_DIR"] = "1"
    return values
