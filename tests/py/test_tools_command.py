"""`zelvane tools --format`: the tool table in vendors' shapes, byte for byte."""
import pathlib
import subprocess

import pytest

GOLDEN = pathlib.Path(__file__).resolve().parents[1] / "data" / "tools"


@pytest.mark.parametrize("word", ["openai", "anthropic", "gemini"])
def test_prints_the_golden_document(zelvane_command, word):
    run = subprocess.run([zelvane_command, "tools", "--format", word], capture_output=True, check=False)
    assert run.returncode == 0, run.stderr
    assert run.stderr == b""
    assert run.stdout == (GOLDEN / f"{word}.json").read_bytes()


def test_an_unknown_format_is_refused_before_anything_is_printed(zelvane_command):
    run = subprocess.run([zelvane_command, "tools", "--format", "claude"], capture_output=True, text=True,
                         check=False)
    assert run.returncode == 1
    assert run.stdout == ""
    assert "claude" in run.stderr


def test_a_closed_output_is_a_write_error(zelvane_command):
    reader = subprocess.Popen([zelvane_command, "tools", "--format", "gemini"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    reader.stdout.close()
    _, err = reader.communicate(timeout=30)
    assert reader.returncode == 1
    assert err.startswith(b"zelvane: cannot write output: ")
