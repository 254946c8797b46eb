"""The module itself: what import creates, `version`, and `run_cli`."""
import os
import signal
import subprocess
import sys
import textwrap

import pytest

import _zelvane
from build_version import VERSION


def test_all_names_in_order_and_empty_docstring():
    assert _zelvane.__all__ == [
        "Database", "Entry", "Hit", "Commit", "Merge", "run_cli", "version", "__version__",
    ]
    for name in _zelvane.__all__:
        assert hasattr(_zelvane, name)
    assert _zelvane.__doc__ == ""


def test_version():
    assert _zelvane.version() == VERSION
    assert _zelvane.__version__ == VERSION


def test_module_names_of_functions_and_classes():
    assert _zelvane.run_cli.__module__ == "_zelvane"
    assert _zelvane.version.__module__ == "_zelvane"
    for name in ("Database", "Entry", "Hit", "Commit", "Merge"):
        cls = getattr(_zelvane, name)
        assert cls.__module__ == "zelvane"
        assert cls.__name__ == name


def test_signatures_and_docstrings():
    assert _zelvane.run_cli.__text_signature__ == "(argv)"
    assert _zelvane.version.__text_signature__ == "()"
    assert _zelvane.run_cli.__doc__ == (
        "Run the `zelvane` command, and return its exit status.\n"
        "\n"
        "This is the command the wheel puts on the path. It is the binary's code,\n"
        "not a reimplementation of it: one command surface, however Zelvane was\n"
        "installed."
    )
    assert _zelvane.version.__doc__ == "The version of the Zelvane this wheel carries."


def test_package_reexports_the_module():
    import zelvane

    assert zelvane.__all__ == _zelvane.__all__
    assert zelvane.__version__ == VERSION
    assert zelvane.run_cli is _zelvane.run_cli


class Seq:
    """A sequence only through collections.abc registration."""

    def __init__(self, items):
        self.items = items

    def __iter__(self):
        return iter(self.items)

    def __len__(self):
        return len(self.items)


import collections.abc  # noqa: E402

collections.abc.Sequence.register(Seq)


@pytest.mark.parametrize(
    "argv, message",
    [
        ("zelvane --version", "Can't extract `str` to `Vec`"),
        (["zelvane", 1], "'int' object is not an instance of 'str'"),
        (["zelvane", b"--version"], "'bytes' object is not an instance of 'str'"),
        (5, "'int' object is not an instance of 'Sequence'"),
        ({"zelvane": 1}, "'dict' object is not an instance of 'Sequence'"),
        (None, "'None' is not an instance of 'Sequence'"),
    ],
)
def test_run_cli_refuses_malformed_argv(argv, message, capfd):
    with pytest.raises(TypeError) as info:
        _zelvane.run_cli(argv)
    assert str(info.value) == message
    assert info.value.__notes__ == ["while processing 'argv'"]
    assert capfd.readouterr() == ("", "")  # nothing ran


@pytest.mark.parametrize(
    "call",
    [
        lambda: _zelvane.run_cli(),
        lambda: _zelvane.run_cli(["zelvane"], ["x"]),
        lambda: _zelvane.run_cli(args=["zelvane"]),
    ],
)
def test_run_cli_binding_errors(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize(
    "call",
    [
        lambda: _zelvane.run_cli(["zelvane", "--version"]),
        lambda: _zelvane.run_cli(argv=("zelvane", "--version")),
        lambda: _zelvane.run_cli(Seq(["zelvane", "--version"])),
    ],
)
def test_run_cli_version(call, capfd):
    assert call() == 0
    assert capfd.readouterr() == (f"zelvane {VERSION}\n", "")


def run_child(module_env, code, timeout=60):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        env=module_env, capture_output=True, text=True, timeout=timeout,
    )


def test_other_threads_run_while_a_command_runs(module_env):
    # The command's output goes into a pipe that is already full, so the
    # command blocks in its write until this interpreter drains the pipe. That
    # can happen only if run_cli released the interpreter lock.
    child = run_child(module_env, """
        import fcntl, os, threading, time
        import _zelvane

        r, w = os.pipe()
        fcntl.fcntl(w, fcntl.F_SETFL, os.O_NONBLOCK)
        filled = 0
        try:
            while True:
                filled += os.write(w, b"x" * 4096)
        except BlockingIOError:
            pass
        fcntl.fcntl(w, fcntl.F_SETFL, 0)
        os.dup2(w, 1)
        os.close(w)

        result = []
        t = threading.Thread(target=lambda: result.append(_zelvane.run_cli(["zelvane", "--version"])))
        t.start()
        time.sleep(0.2)
        assert t.is_alive(), "the command should be blocked in its write"
        ticks = sum(1 for _ in range(100000))  # Python code runs meanwhile
        line = f"zelvane {_zelvane.version()}\\n".encode()
        data = b""
        while not data.endswith(line):
            data += os.read(r, 65536)
        t.join(10)
        assert not t.is_alive()
        assert len(data) == filled + len(line)
        os.write(2, f"ok {result[0]} {ticks}".encode())
    """)
    assert child.returncode == 0, child.stderr
    assert child.stderr == "ok 0 100000"


def test_closed_output_is_an_output_error(module_env):
    child = run_child(module_env, """
        import os, sys
        import _zelvane

        r, w = os.pipe()
        os.close(r)
        os.dup2(w, 1)
        status = _zelvane.run_cli(["zelvane", "--version"])
        sys.stderr.write(f"status {status}\\n")
    """)
    assert child.returncode == 0, child.stderr
    assert child.stderr == "zelvane: cannot write output: Broken pipe\nstatus 1\n"


def ignoring_sigint():
    # What a non-interactive shell does for a job it starts with `&` (a
    # background run of scripts/test.sh): Python then leaves SIGINT ignored.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


@pytest.mark.parametrize("start", [None, ignoring_sigint])
def test_python_signal_handling_is_back_after_a_run(module_env, start):
    # Python's own SIGINT handling still turns Ctrl-C into KeyboardInterrupt,
    # also after a command whose stop watch started the helper thread that
    # stays for the process. The handling is set here, so that what the test
    # inherits does not decide it.
    code = textwrap.dedent("""
        import os, signal, sys, time
        signal.signal(signal.SIGINT, signal.default_int_handler)
        import _zelvane

        said = int(sys.argv[1])
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        _zelvane.run_cli(["zelvane", "mcp", "--ephemeral"])  # its input is empty: it ends at once
        assert _zelvane.run_cli(["zelvane", "--version"]) == 0
        try:
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(5)
            os.write(said, b"no interrupt")
        except KeyboardInterrupt:
            os.write(said, b"interrupted")
    """)
    read_end, write_end = os.pipe()
    try:
        subprocess.run([sys.executable, "-c", code, str(write_end)], env=module_env, pass_fds=(write_end,),
                       preexec_fn=start, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    finally:
        os.close(write_end)
    with os.fdopen(read_end, "rb") as said:
        assert said.read() == b"interrupted"


def test_run_cli_help_uses_the_program_file_name(capfd):
    assert _zelvane.run_cli(["/some/where/zv", "--help"]) == 0
    out, err = capfd.readouterr()
    assert "\nUsage: zv [OPTIONS] <COMMAND>\n" in out and err == ""


@pytest.mark.parametrize(
    "argv, stderr_start",
    [
        (["zelvane"], "Memory shared by every AI tool"),  # help, as an error
        (["zelvane", "bogus"], "error: unrecognized subcommand 'bogus'"),
        (["zelvane", "--branch"], "error: "),
    ],
)
def test_run_cli_parse_failures_return_1(argv, stderr_start, capfd):
    assert _zelvane.run_cli(argv) == 1
    out, err = capfd.readouterr()
    assert out == "" and err.startswith(stderr_start)
