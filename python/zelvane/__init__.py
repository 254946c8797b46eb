"""Zelvane: branchable memory shared by the AI coding agents on one machine.

The package re-exports the `_zelvane` extension module: `Database` (the store
in this process), its result classes, `run_cli` and `version`.
"""
import _zelvane
from _zelvane import *  # noqa: F401,F403  (the names of _zelvane.__all__)

__all__ = list(_zelvane.__all__)
__version__ = _zelvane.__version__
