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


def test_a_closed_output_ends_the_command_quietly(zelvane_command):
    # The reader went away: nothing is left to tell, so the command ends with 0 and says nothing.
    reader = subprocess.Popen([zelvane_command, "tools", "--format", "gemini"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    reader.stdout.close()
    _, err = reader.communicate(timeout=30)
    assert (reader.returncode, err) == (0, b"")
