"""The installed `zelvane` command: the wheel's console script, run as users
run it (in a child process, since the command writes to the file
descriptors, not to sys.stdout)."""
import os
import pathlib
import subprocess

import _zelvane
from build_version import VERSION


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=60, **kwargs)


def test_console_script_sits_beside_the_interpreter(zelvane_command):
    script = pathlib.Path(zelvane_command)
    interpreter = script.read_text().splitlines()[0]
    assert interpreter == f"#!{script.parent / 'python'}"


def test_version(zelvane_command):
    done = run([zelvane_command, "--version"])
    assert (done.returncode, done.stdout, done.stderr) == (0, f"zelvane {VERSION}\n", "")


def test_version_from_path_in_a_new_shell(zelvane_command):
    bin_dir = os.environ.get("ZELVANE_BIN", "/usr/local/bin")
    link = pathlib.Path(bin_dir) / "zelvane"
    assert link.resolve() == pathlib.Path(zelvane_command).resolve()
    env = {"PATH": f"{bin_dir}:/usr/bin:/bin", "HOME": os.environ.get("HOME", "/root")}
    done = run(["/bin/sh", "-c", "zelvane --version"], env=env)
    assert (done.returncode, done.stdout) == (0, f"zelvane {VERSION}\n")



def test_alone_prints_help_on_stderr(zelvane_command):
    done = run([zelvane_command])
    assert done.returncode == 1 and done.stdout == ""
    assert "Usage: zelvane [OPTIONS] <COMMAND>" in done.stderr


def test_crash_writer_records_each_commit(zelvane_command, tmp_path):
    data, progress = tmp_path / "data", tmp_path / "progress"
    done = run([zelvane_command, "crash-writer", "--data-dir", str(data), "--progress", str(progress),
                "--limit", "3"])
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    lines = progress.read_text().split("\n")
    assert lines[-1] == "" and len(lines) == 4
    assert all(len(line) == 64 and set(line) <= set("0123456789abcdef") for line in lines[:3])
    assert len(set(lines[:3])) == 3
    assert (data / "zelvane.wal").stat().st_size > 16
    assert not (data / "zelvane.endpoint").exists()


def test_patterns_come_from_the_engine_the_package_holds(zelvane_command, env):
    # The regular expression engine is a shared object in the package's folder beside the
    # module, loaded on the first pattern a command needs: a put too short for any secret
    # rule needs none, one that holds a token is refused by the rules.
    assert (pathlib.Path(_zelvane.__file__).parent / "zelvane" / "libzelvane_re2.so").is_file()
    short = run([zelvane_command, "--ephemeral", "put", "k", "v"], env=env)
    assert (short.returncode, short.stderr) == (0, "")
    token = run([zelvane_command, "--ephemeral", "put", "k", "token ghp_" + "a" * 36], env=env)
    assert token.returncode == 1
    assert "(rule `github-token`, line 1, column 7)" in token.stderr
