"""The include check that every layer's build runs: an include that climbs the
layer order of cmake/LayerOrder.cmake fails, one that descends passes."""
import re
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.mark.parametrize("layer, include, ok", [
    ("autopilot", "init/hooks.h", True),
    ("init", "clients/registry.h", True),
    ("brain", "autopilot/status.h", True),
    ("commands", "brain/views.h", True),
    ("clients", "init/hooks.h", False),
    ("init", "autopilot/status.h", False),
    ("autopilot", "brain/views.h", False),
    ("client", "autopilot/status.h", False),
    ("daemon", "client/daemon_client.h", False),
    ("persist", "upkeep/facts.h", False),
    ("tools", "search/word_index.h", True),
    ("search", "tools/rows.h", False),
    ("json", "search/word_score.h", False),
])
def test_an_include_that_climbs_the_layer_order_fails_the_build(tmp_path, layer, include, ok):
    folder = tmp_path / layer
    folder.mkdir()
    (folder / "a.cpp").write_text(f'#include "{include}"\n')
    stamp = tmp_path / "stamp"
    done = subprocess.run(["cmake", f"-DLAYER={layer}", f"-DDIR={folder}", f"-DSTAMP={stamp}", "-P",
                           str(ROOT / "cmake" / "check_layer_includes.cmake")], capture_output=True, text=True)
    assert (done.returncode == 0) == ok, done.stderr
    assert stamp.exists() == ok
    if not ok:
        assert f'{layer}/a.cpp: #include "{include}" reaches' in done.stderr


def test_the_readme_names_every_layer_of_the_order():
    order = (ROOT / "cmake" / "LayerOrder.cmake").read_text()
    listed = order[order.index("set(ZELVANE_LAYER_ORDER"):]
    layers = [name for group in re.findall(r'"([^"]+)"', listed[:listed.index(")")]) for name in group.split()]
    row = next(line for line in (ROOT / "README.md").read_text().splitlines() if line.startswith("| `src/` |"))
    named = set(re.findall(r"`([a-z]+)`", row)) | ({"run"} if "`run.cpp`" in row else set())
    assert [layer for layer in layers if layer not in named and layer not in ("core", "python")] == []
