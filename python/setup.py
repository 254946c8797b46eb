"""Packs the `zelvane` wheel around the CMake-built `_zelvane.abi3.so` and the
shared objects it loads from the package's folder.

Nothing is compiled here: scripts/wheel.sh names the built module in
ZELVANE_MODULE and builds the wheel offline with Debian's setuptools, wheel
and pip, with the version that CMake wrote beside the module in
ZELVANE_VERSION. The wheel is tagged for the stable ABI of CPython 3.11 and
later.
"""
import os
import shutil

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext


class CopyBuiltModule(build_ext):
    """Takes the module that CMake built instead of compiling one."""

    def build_extension(self, ext):
        built = os.environ.get("ZELVANE_MODULE")
        if not built or not os.path.isfile(built):
            raise SystemExit("ZELVANE_MODULE must name the built _zelvane.abi3.so")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)


version = os.environ.get("ZELVANE_VERSION")
if not version:
    raise SystemExit("ZELVANE_VERSION must give the version of the built module")

setup(
    name="zelvane",
    version=version,
    description="Branchable memory shared by the AI coding agents on one machine",
    python_requires=">=3.11",
    packages=["zelvane"],
    # The shared objects that the module loads from the package's folder on
    # first use (scripts/wheel.sh puts the built ones there).
    package_data={"zelvane": ["*.so"]},
    ext_modules=[Extension("_zelvane", sources=[], py_limited_api=True)],
    cmdclass={"build_ext": CopyBuiltModule},
    # A plain script rather than an entry point: the launcher that pip writes
    # for an entry point imports `re`, which costs more than the module.
    scripts=["bin/zelvane"],
    options={"bdist_wheel": {"py_limited_api": "cp311"}},
    zip_safe=False,
)
