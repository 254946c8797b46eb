"""The include check of the layers refuses every way of reaching a layer that
does not stand below: a quoted "<folder>/..." include, one in angle brackets,
and one that climbs with "..", and the operating system's headers outside the
operating-system layer. Each form is planted in a scratch project that
declares two layers with the repository's own CMake functions, and the build
must refuse it (or, for an include that is allowed, build)."""
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(scratch CXX)
list(APPEND CMAKE_MODULE_PATH {cmake})
set(ZELVANE_SOURCE_ROOT ${{CMAKE_CURRENT_SOURCE_DIR}}/src)
include(ZelvaneLayer)
add_subdirectory(src/persist)
add_subdirectory(src/daemon)
"""


def scratch_project(tmp_path, planted):
    src = tmp_path / "src"
    (src / "persist").mkdir(parents=True)
    (src / "daemon").mkdir(parents=True)
    (tmp_path / "CMakeLists.txt").write_text(PROJECT.format(cmake=ROOT / "cmake"))
    (src / "persist" / "CMakeLists.txt").write_text("zelvane_layer(persist)\n")
    (src / "persist" / "own.h").write_text("#pragma once\ninline int own() { return 1; }\n")
    (src / "persist" / "planted.cpp").write_text(f"#include {planted}\nint planted() {{ return 0; }}\n")
    (src / "daemon" / "CMakeLists.txt").write_text("zelvane_layer(daemon DEPS zelvane_persist)\n")
    for header in ("router.h", "routes.h"):
        (src / "daemon" / header).write_text("#pragma once\n")
    (src / "daemon" / "router.cpp").write_text('#include "persist/own.h"\nint router() { return own(); }\n')
    return tmp_path


def build(project):
    out = project / "build"
    configure = subprocess.run(["cmake", "-S", project, "-B", out, "-G", "Ninja"], capture_output=True, text=True)
    assert configure.returncode == 0, configure.stdout + configure.stderr
    return subprocess.run(["cmake", "--build", out], capture_output=True, text=True)


@pytest.mark.skipif(shutil.which("ninja") is None, reason="needs ninja")
@pytest.mark.parametrize(
    "planted, refused, shown",
    [
        ('"daemon/routes.h"', True, 'persist/planted.cpp: #include "daemon/routes.h" reaches `daemon`'),
        ("<daemon/routes.h>", True, "persist/planted.cpp: #include <daemon/routes.h> reaches `daemon`"),
        ('"../daemon/router.h"', True, 'persist/planted.cpp: #include "../daemon/router.h" reaches `daemon`'),
        ('"../../outside.h"', True, 'persist/planted.cpp: #include "../../outside.h" climbs out of the layers'),
        ("<unistd.h>", True, "persist/planted.cpp: #include <unistd.h> is the operating system's"),
        ("<sys/socket.h>", True, "persist/planted.cpp: #include <sys/socket.h> is the operating system's"),
        ("<linux/fs.h>", True, "persist/planted.cpp: #include <linux/fs.h> is the operating system's"),
        ("<asm/unistd.h>", True, "persist/planted.cpp: #include <asm/unistd.h> is the operating system's"),
        ('"fcntl.h"', True, 'persist/planted.cpp: #include "fcntl.h" is the operating system\'s'),
        ('"../persist/own.h"', False, None),
        ("<vector>", False, None),
    ],
)
def test_an_include_that_climbs_fails_the_build(tmp_path, planted, refused, shown):
    project = scratch_project(tmp_path, planted)
    (tmp_path / "outside.h").write_text("#pragma once\n")
    result = build(project)
    output = result.stdout + result.stderr
    if refused:
        assert result.returncode != 0, output
        assert shown in output
        assert "include direction broken" in output
    else:
        assert result.returncode == 0, output


@pytest.mark.parametrize("layer, ok", [("platform", True), ("core", True), ("client", False), ("python", False)])
def test_only_the_operating_system_layer_and_the_core_include_its_headers(tmp_path, layer, ok):
    folder = tmp_path / layer
    folder.mkdir()
    (folder / "a.cpp").write_text("#include <sys/stat.h>\n#include <unistd.h>\n")
    stamp = tmp_path / "stamp"
    done = subprocess.run(["cmake", f"-DLAYER={layer}", f"-DDIR={folder}", f"-DSTAMP={stamp}", "-P",
                           str(ROOT / "cmake" / "check_layer_includes.cmake")], capture_output=True, text=True)
    assert (done.returncode == 0) == ok, done.stderr
    if not ok:
        assert f"{layer}/a.cpp: #include <unistd.h> is the operating system's" in done.stderr
