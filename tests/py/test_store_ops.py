"""Store operations of the installed `zelvane` on its in-process roads:
`--ephemeral <op>`, batch scripts through `zelvane run` and `zelvane call
--ephemeral`, with their exact text, their JSON and their refusals."""
import json
import os
import re
import subprocess

import pytest

HEX = re.compile(r"[0-9a-f]{64}")
SHORT = re.compile(r"@ [0-9a-f]{12}\b")


def ids_masked(text):
    return SHORT.sub("@ <id>", HEX.sub("<id>", text))


@pytest.fixture
def env(tmp_path):
    """An environment with an empty policy, namespace `shop`, no colour hints."""
    policy = tmp_path / "policy.toml"
    policy.write_text("")
    values = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "CI", "ZELVANE_DATA_DIR")}
    values["ZELVANE_POLICY_FILE"] = str(policy)
    values["ZELVANE_NAMESPACE"] = "shop"
    values["ZELVANE_FORBID_PER_USER_DATA_DIR"] = "1"
    return values


@pytest.fixture
def zelvane(zelvane_command, env, tmp_path):
    def run(*args, stdin=None):
        return subprocess.run([zelvane_command, *args], capture_output=True, timeout=60, env=env, cwd=tmp_path,
                              input=stdin)
    return run


@pytest.fixture
def script(tmp_path):
    def write(text, name="s.zv"):
        path = tmp_path / name
        path.write_bytes(text.encode())
        return str(path)
    return write


def test_ephemeral_put_prints_one_line_and_keeps_nothing(zelvane):
    done = zelvane("--ephemeral", "put", "shop:note:a", "hello")
    assert done.returncode == 0, done.stderr
    assert ids_masked(done.stdout.decode()) == "put shop:note:a on main @ <id>\n"
    done = zelvane("--ephemeral", "--json", "get", "shop:note:a")
    assert done.returncode == 0, done.stderr
    assert done.stdout == b'{"op":"get","branch":"main","key":"shop:note:a","found":false}\n'


GOLDEN_SCRIPT = """\
# a store in memory, line by line
put shop:decision:db postgres --importance 0.8 --meta owner=ana
put shop:note:v '1,0,0' --embedding 1,0,0
get shop:decision:db
fork try
put shop:decision:db mysql --branch try
del shop:note:v --branch try
diff main try
merge try --policy theirs
log --limit 2
at 1 --key shop:decision:db
ls shop:
search 1,0,0 --k 1
branches
maintain status
stats
facts
"""

GOLDEN_JSON = [
    {"op": "put", "branch": "main", "key": "shop:decision:db", "commit": "<id>"},
    {"op": "put", "branch": "main", "key": "shop:note:v", "commit": "<id>"},
    {"op": "get", "branch": "main", "key": "shop:decision:db", "found": True, "value": "postgres",
     "importance": 0.800000011920929, "created_seq": 1, "last_access_seq": 1, "ttl_commits": None,
     "embedding_dim": None, "meta": {"owner": "ana"}},
    {"op": "fork", "name": "try", "from": "main", "at_seq": None, "commit": "<id>"},
    {"op": "put", "branch": "try", "key": "shop:decision:db", "commit": "<id>"},
    {"op": "del", "branch": "try", "key": "shop:note:v", "commit": "<id>"},
    {"op": "diff", "a": "main", "b": "try", "changes": [{"key": "shop:decision:db", "kind": "modified"},
                                                       {"key": "shop:note:v", "kind": "removed"}]},
    {"op": "merge", "source": "try", "target": "main", "policy": "theirs", "kind": "fast-forward",
     "commit": "<id>", "base": "<id>", "changed": ["shop:decision:db", "shop:note:v"], "conflicts": []},
    {"op": "log", "branch": "main", "commits": [
        {"id": "<id>", "seq": 4, "parents": ["<id>"], "message": "delete shop:note:v", "op_count": 1, "key_count": 1},
        {"id": "<id>", "seq": 3, "parents": ["<id>"], "message": "put shop:decision:db", "op_count": 1,
         "key_count": 2}]},
    {"op": "at", "branch": "main", "seq": 1, "key": "shop:decision:db", "found": True, "value": "postgres"},
    {"op": "ls", "branch": "main", "prefix": "shop:", "keys": [{"key": "shop:decision:db", "value": "mysql"}]},
    {"op": "search", "branch": "main", "hits": []},
    {"op": "branches", "branches": [
        {"name": "main", "head": "<id>", "seq": 4, "key_count": 1, "is_default": True, "forked_at": "<id>",
         "forked_at_seq": 0, "ahead": 0, "behind": 0, "written_by": None},
        {"name": "try", "head": "<id>", "seq": 4, "key_count": 1, "is_default": False, "forked_at": "<id>",
         "forked_at_seq": 2, "ahead": 0, "behind": 0, "written_by": None}]},
    {"op": "maintain", "namespace": "shop", "on": True, "outstanding": {}, "policy_allows": True},
    {"op": "stats", "stats": {"projects": {}, "total": None}},
    {"op": "facts", "branch": "main", "prefix": "shop:", "facts": []},
]


def masked(value):
    if isinstance(value, str):
        return HEX.sub("<id>", value)
    if isinstance(value, list):
        return [masked(v) for v in value]
    if isinstance(value, dict):
        return {k: masked(v) for k, v in value.items()}
    return value


def test_json_run_gives_one_array_of_every_result(zelvane, script):
    done = zelvane("--json", "run", script(GOLDEN_SCRIPT))
    assert done.returncode == 0, done.stderr
    assert done.stdout.endswith(b"]\n") and done.stdout.count(b"\n") == 1
    values = masked(json.loads(done.stdout))
    stats = values[14]["stats"]
    values[14]["stats"] = {"projects": stats["projects"], "total": None}
    assert values == GOLDEN_JSON
    assert list(values[2]) == list(GOLDEN_JSON[2])  # members in their order


def test_text_run_prints_each_result_as_it_runs(zelvane, script):
    done = zelvane("--color", "never", "run", script(GOLDEN_SCRIPT))
    assert done.returncode == 0, done.stderr
    lines = ids_masked(done.stdout.decode()).split("\n")
    assert lines[:5] == [
        "put shop:decision:db on main @ <id>",
        "put shop:note:v on main @ <id>",
        "postgres",
        "forked try from main @ <id>",
        "put shop:decision:db on try @ <id>",
    ]
    assert "deleted shop:note:v on try @ <id>" in lines
    assert "fast-forward: try into main @ <id> (2 key(s) changed)" in lines
    assert "maintenance tasks are on for `shop`" in lines


@pytest.mark.parametrize("args, error", [
    (["put", "k", "v", "--meta", "novalue"], "`novalue` is not a KEY=VALUE pair"),
    (["put", "k", "v", "--meta", "zelvane.by=x"],
     "`--meta zelvane.by` is reserved: keys starting with `zelvane.` are set by Zelvane itself"),
    (["put", "k", "v", "--embedding", "1,nan"], "`nan` is not a finite number"),
    (["put", "k", "v", "--embedding", "1,inf"], "`inf` is not a finite number"),
    (["search", "1,x"], "`x` is not a number"),
    (["del", "k", "--branch", "gone"], "no such branch: gone"),
    (["discard", "main"], None),
])
def test_refused_operations_fail_with_one_line(zelvane, args, error):
    done = zelvane("--ephemeral", *args)
    assert done.returncode == 1 and done.stdout == b""
    text = done.stderr.decode()
    assert text.startswith("zelvane: ") and text.endswith("\n") and text.count("\n") == 1
    if error is not None:
        assert text == f"zelvane: {error}\n"
    done = zelvane("--ephemeral", "--json", *args)
    assert done.returncode == 1 and done.stdout == b""
    assert json.loads(done.stderr) == {"error": text[len("zelvane: "):-1]}


def test_unknown_merge_policy_is_the_parsers_refusal(zelvane):
    done = zelvane("--ephemeral", "merge", "x", "--policy", "bogus")
    assert done.returncode == 1 and done.stdout == b""
    assert b"bogus" in done.stderr


@pytest.mark.parametrize("text, error", [
    ("put a 1\r\n# note\r\n\r\n\r\nput 'b\r\n", "line 5: line ends inside an unclosed quote"),
    ("put a 1\nserve\n", "line 2: `serve` cannot be used inside a script"),
    ("put a '#' # note\nget a\nfork\n", None),
])
def test_script_failures_name_the_physical_line(zelvane, script, text, error):
    done = zelvane("--json", "run", script(text))
    assert done.returncode == 1 and done.stdout == b""
    message = json.loads(done.stderr)["error"]
    if error is not None:
        assert message == error
    else:
        assert message.startswith("line 3: ")


def test_script_from_standard_input(zelvane):
    done = zelvane("run", "-", stdin=b"put k 'a # b'\nget k\n")
    assert done.returncode == 0, done.stderr
    assert done.stdout.endswith(b"\na # b\n")


def test_empty_script_prints_an_empty_array(zelvane, script):
    done = zelvane("--json", "run", script(""))
    assert (done.returncode, done.stdout, done.stderr) == (0, b"[]\n", b"")


@pytest.mark.parametrize("arguments, error", [
    ("[1,2]", "`arguments` must be a JSON object, got [1,2]"),
    ('"x"', '`arguments` must be a JSON object, got "x"'),
])
def test_call_refuses_arguments_that_are_not_an_object(zelvane, arguments, error):
    done = zelvane("--ephemeral", "call", "zelvane_put", arguments)
    assert (done.returncode, done.stdout, done.stderr.decode()) == (1, b"", f"zelvane: {error}\n")
    done = zelvane("--ephemeral", "--json", "call", "zelvane_put", arguments)
    assert (done.returncode, done.stdout) == (1, b"")
    assert json.loads(done.stderr) == {"error": error}


def test_call_refuses_text_that_is_not_json(zelvane):
    done = zelvane("--ephemeral", "call", "zelvane_put", "not json")
    assert done.returncode == 1 and done.stdout == b""
    assert done.stderr.startswith(b"zelvane: `arguments` is not valid JSON: ")


def test_call_prints_the_result_indented_by_two_spaces(zelvane):
    done = zelvane("--ephemeral", "call", "zelvane_put", '{"key": "shop:note:a", "value": "hi"}')
    assert done.returncode == 0, done.stderr
    text = done.stdout.decode()
    assert text.endswith("}\n") and not text.endswith("\n\n")
    assert text.startswith('{\n  "')
    result = json.loads(text)
    assert result["key"] == "shop:note:a" and result["current_branch"] == "main"
    assert text == json.dumps(result, indent=2, ensure_ascii=False) + "\n"
    done = zelvane("--ephemeral", "call", "zelvane_get", '{"key": "shop:note:a"}')
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout)["found"] is False  # each call has a fresh store


def test_call_of_a_tool_that_does_not_exist_prints_nothing(zelvane):
    done = zelvane("--ephemeral", "call", "zelvane_nothing")
    assert done.returncode == 1 and done.stdout == b""
    assert done.stderr.startswith(b"zelvane: no tool named `zelvane_nothing`; available tools: zelvane_put, ")


@pytest.mark.parametrize("args", [["--ephemeral", "put", "shop:note:a", "hello"], ["--ephemeral", "log"]])
def test_a_reader_that_went_away_ends_the_command_quietly(zelvane_command, env, tmp_path, args):
    # `zelvane log | head -1`: the pipe's reader is gone before the results are written.
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        done = subprocess.run([zelvane_command, *args], stdout=write_end, stderr=subprocess.PIPE, timeout=60,
                              env=env, cwd=tmp_path)
    finally:
        os.close(write_end)
    assert (done.returncode, done.stderr) == (0, b"")
