"""The version this build carries: the text CMake writes beside the release
build's Python module from the top CMakeLists.txt (scripts/install.sh builds
it before the tests run). Tests compare against it instead of naming a
version; fake_daemon.py names it in its endpoint file by default."""
import pathlib

VERSION_FILE = pathlib.Path(__file__).resolve().parents[2] / "build" / "release" / "python" / "version.txt"
VERSION = VERSION_FILE.read_text().strip()
