"""`Database`: argument kinds, store errors and the results of every method."""
import collections.abc
import math
import re

import pytest

from _zelvane import Database, Entry

HEX64 = re.compile(r"[0-9a-f]{64}")


class Numbers:
    """A sequence only through collections.abc registration."""

    def __init__(self, *items):
        self.items = items

    def __iter__(self):
        return iter(self.items)

    def __len__(self):
        return len(self.items)


collections.abc.Sequence.register(Numbers)


@pytest.fixture
def db():
    return Database()


# (method, positional, keyword, exception, message, parameter named by the note)
REFUSED_ARGUMENTS = [
    ("put", (1, b"v"), {}, TypeError, "'int' object is not an instance of 'str'", "key"),
    ("put", (None, b"v"), {}, TypeError, "'None' is not an instance of 'str'", "key"),
    ("put", ("k", "v"), {}, TypeError, "'str' object is not an instance of 'bytes'", "value"),
    ("put", ("k", bytearray(b"v")), {}, TypeError, "'bytearray' object is not an instance of 'bytes'", "value"),
    ("put", ("k", memoryview(b"v")), {}, TypeError, "'memoryview' object is not an instance of 'bytes'", "value"),
    ("put", ("k", b"v"), {"branch": 1}, TypeError, "'int' object is not an instance of 'str'", "branch"),
    ("put", ("k", b"v"), {"embedding": "abc"}, TypeError, "Can't extract `str` to `Vec`", "embedding"),
    ("put", ("k", b"v"), {"embedding": 1.0}, TypeError, "'float' object is not an instance of 'Sequence'", "embedding"),
    ("put", ("k", b"v"), {"embedding": [1.0, "x"]}, TypeError, "must be real number, not str", "embedding"),
    ("put", ("k", b"v"), {"importance": "0.5"}, TypeError, "must be real number, not str", "importance"),
    ("put", ("k", b"v"), {"ttl_commits": -1}, OverflowError, "can't convert negative int to unsigned", "ttl_commits"),
    ("put", ("k", b"v"), {"ttl_commits": 2**64}, OverflowError, "int too big to convert", "ttl_commits"),
    ("put", ("k", b"v"), {"ttl_commits": 1.5}, TypeError, "'float' object cannot be interpreted as an integer", "ttl_commits"),
    ("put", ("k", b"v"), {"meta": [("a", "b")]}, TypeError, "'list' object is not an instance of 'dict'", "meta"),
    ("put", ("k", b"v"), {"meta": {"a": 1}}, TypeError, "'int' object is not an instance of 'str'", "meta"),
    ("put", ("k", b"v"), {"meta": {1: "a"}}, TypeError, "'int' object is not an instance of 'str'", "meta"),
    ("get", (b"k",), {}, TypeError, "'bytes' object is not an instance of 'str'", "key"),
    ("get", ("k",), {"branch": 1}, TypeError, "'int' object is not an instance of 'str'", "branch"),
    ("delete", (None,), {}, TypeError, "'None' is not an instance of 'str'", "key"),
    ("list", (None,), {}, TypeError, "'None' is not an instance of 'str'", "prefix"),
    ("list", (), {"limit": -1}, OverflowError, "can't convert negative int to unsigned", "limit"),
    ("list", (), {"limit": "2"}, TypeError, "'str' object cannot be interpreted as an integer", "limit"),
    ("fork", (None,), {}, TypeError, "'None' is not an instance of 'str'", "name"),
    ("fork", ("x",), {"from_branch": 1}, TypeError, "'int' object is not an instance of 'str'", "from_branch"),
    ("fork", ("x",), {"at_seq": -1}, OverflowError, "can't convert negative int to unsigned", "at_seq"),
    ("discard", (None,), {}, TypeError, "'None' is not an instance of 'str'", "branch"),
    ("log", (), {"branch": 1}, TypeError, "'int' object is not an instance of 'str'", "branch"),
    ("log", (), {"limit": 1.0}, TypeError, "'float' object cannot be interpreted as an integer", "limit"),
    ("at", ("k", "0"), {}, TypeError, "'str' object cannot be interpreted as an integer", "seq"),
    ("at", ("k", -1), {}, OverflowError, "can't convert negative int to unsigned", "seq"),
    ("at", (1, 0), {}, TypeError, "'int' object is not an instance of 'str'", "key"),
    ("diff", ("main", None), {}, TypeError, "'None' is not an instance of 'str'", "b"),
    ("diff", (1, "main"), {}, TypeError, "'int' object is not an instance of 'str'", "a"),
]


@pytest.mark.parametrize("method, args, kwargs, exc, message, param", REFUSED_ARGUMENTS)
def test_refused_arguments(db, method, args, kwargs, exc, message, param):
    with pytest.raises(exc) as info:
        getattr(db, method)(*args, **kwargs)
    assert info.value.args == (message,)
    assert info.value.__notes__ == [f"while processing '{param}'"]
    assert db.log() and len(db.log()) == 1  # nothing was written


def test_conversion_stops_at_the_first_bad_parameter(db):
    with pytest.raises(TypeError) as info:
        db.put(1, "v", branch=2)
    assert info.value.__notes__ == ["while processing 'key'"]


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda db: db.put("k"), "Database.put()"),
        (lambda db: db.put("k", b"v", "main"), "Database.put()"),
        (lambda db: db.get("k", "main"), "Database.get()"),
        (lambda db: db.get("k", bogus=1), "Database.get()"),
        (lambda db: db.list("", "main"), "Database.list()"),
        (lambda db: db.fork("x", "main"), "Database.fork()"),
        (lambda db: db.log("main"), "Database.log()"),
        (lambda db: db.diff("main"), "Database.diff()"),
        (lambda db: db.branches(1), "branches()"),
        (lambda db: Database("a", "b"), "Database()"),
    ],
)
def test_binding_errors_name_the_method(db, call, name):
    with pytest.raises(TypeError) as info:
        call(db)
    assert name in str(info.value)


def test_accepted_argument_forms(db):
    class Index:
        def __index__(self):
            return 1

    class Real:
        def __float__(self):
            return 0.25

    assert HEX64.fullmatch(db.put(key="a", value=b"1", embedding=(1, 0.5, Real()), importance=1,
                                  ttl_commits=Index(), meta={}))
    db.put("b", bytes(), embedding=Numbers(0.0, 1.0, 0.0), importance=Real(), branch=None,
           ttl_commits=None, meta=None)

    class MyStr(str):
        pass

    class MyBytes(bytes):
        pass

    class MyDict(dict):
        pass

    db.put(MyStr("c"), MyBytes(b"x"), meta=MyDict(z="1"))
    assert [k for k, _ in db.list(MyStr(""), limit=Index())] == ["a"]
    assert db.get("a").embedding == [1.0, 0.5, 0.25]
    assert db.get("b").importance == 0.25
    assert db.get("c").meta == {"z": "1"}
    assert db.get(key="a", branch="main").value == b"1"
    assert db.at(key="a", seq=Index()).value == b"1"


def test_embedding_is_rounded_to_single_precision(db):
    db.put("k", b"", embedding=[0.1, 1e300, -1e300, 2**-160])
    e = db.get("k").embedding
    assert e[0] == 0.10000000149011612
    assert e[1] == math.inf and e[2] == -math.inf and e[3] == 0.0


# (method, positional, keyword, exception, the store's text)
STORE_ERRORS = [
    ("put", ("", b"v"), {}, ValueError, "key is empty"),
    ("put", ("k" * 1025, b"v"), {}, ValueError, "key is 1025 bytes, maximum is 1024 bytes"),
    ("put", ("k", b"v"), {"importance": 1.5}, ValueError, "importance must be in [0, 1] and not NaN, got 1.5"),
    ("put", ("k", b"v"), {"embedding": []}, ValueError, "embedding is empty"),
    ("put", ("k", b"v"), {"embedding": [1.0]}, ValueError, "embedding has 1 dimensions, this database uses 3"),
    ("put", ("k", b"v"), {"branch": "nope"}, KeyError, "no such branch: nope"),
    ("get", ("k",), {"branch": "nope"}, KeyError, "no such branch: nope"),
    ("delete", ("k",), {"branch": "nope"}, KeyError, "no such branch: nope"),
    ("list", (), {"branch": "nope"}, KeyError, "no such branch: nope"),
    ("log", (), {"branch": "nope"}, KeyError, "no such branch: nope"),
    ("at", ("k", 0), {"branch": "nope"}, KeyError, "no such branch: nope"),
    ("at", ("k", 9), {}, ValueError, "branch `main` has no commit at seq 9 (head is at seq 1)"),
    ("fork", ("main",), {}, ValueError, "branch already exists: main"),
    ("fork", ("bad name",), {}, ValueError,
     "invalid branch name `bad name`: use 1-255 bytes of printable, non-whitespace UTF-8"),
    ("fork", ("x",), {"from_branch": "nope"}, KeyError, "no such branch: nope"),
    ("fork", ("x",), {"at_seq": 5}, ValueError, "branch `main` has no commit at seq 5 (head is at seq 1)"),
    ("discard", ("main",), {}, ValueError, "the default branch `main` cannot be discarded"),
    ("discard", ("nope",), {}, KeyError, "no such branch: nope"),
    ("diff", ("main", "nope"), {}, KeyError, "no such branch: nope"),
    ("diff", ("0" * 64, "main"), {}, KeyError, "no such commit: " + "0" * 64),
]


@pytest.mark.parametrize("method, args, kwargs, exc, message", STORE_ERRORS)
def test_store_errors(db, method, args, kwargs, exc, message):
    db.put("seed", b"", embedding=[1.0, 0.0, 0.0])
    before = db.log()
    with pytest.raises(exc) as info:
        getattr(db, method)(*args, **kwargs)
    assert info.value.args == (message,)
    assert [c.id for c in db.log()] == [c.id for c in before]


def test_constructor_and_attributes():
    db = Database()
    assert db.default_branch == "main"
    assert repr(db) == 'Database(default_branch="main", branches=1)'
    assert db.branches() == [("main", 0)]
    other = Database(branch="trunk")
    assert other.default_branch == "trunk"
    assert repr(Database('a"b\\c')) == 'Database(default_branch="a\\"b\\\\c", branches=1)'
    with pytest.raises(AttributeError):
        db.default_branch = "x"


@pytest.mark.parametrize(
    "branch, exc, message",
    [
        ("has space", ValueError,
         "invalid branch name `has space`: use 1-255 bytes of printable, non-whitespace UTF-8"),
        ("", ValueError, "invalid branch name ``: use 1-255 bytes of printable, non-whitespace UTF-8"),
        (None, TypeError, "'None' is not an instance of 'str'"),
        (1, TypeError, "'int' object is not an instance of 'str'"),
    ],
)
def test_constructor_refusals(branch, exc, message):
    with pytest.raises(exc) as info:
        Database(branch)
    assert info.value.args == (message,)


def test_signatures_and_docstrings():
    assert Database.__doc__ == "Branchable memory, in this process."
    assert Database.__text_signature__ == '(branch="main")'
    expected = {
        "put": ("($self, key, value, *, branch=None, embedding=None, importance=None, ttl_commits=None, meta=None)",
                "Store a value, returning the new commit id."),
        "get": ("($self, key, *, branch=None)", "Read a value back, or `None` if the key is not there."),
        "delete": ("($self, key, *, branch=None)", "Remove a key, returning the new commit id."),
        "list": ('($self, prefix="", *, branch=None, limit=None)', "The keys starting with `prefix`, in order."),
        "fork": ("($self, name, *, from_branch=None, at_seq=None)",
                 "Branch memory. Cheap whatever it holds, so branch freely."),
        "discard": ("($self, branch)", "Throw a branch away. The branch it came from is untouched."),
        "branches": ("($self)", "Every branch, with its head sequence."),
        "log": ("($self, *, branch=None, limit=None)", "A branch's history, newest first."),
        "at": ("($self, key, seq, *, branch=None)", "Read a key as it was at an earlier point on the branch."),
        "diff": ("($self, a, b)", "What differs between two branches: `(key, change)` pairs."),
    }
    for name, (signature, doc) in expected.items():
        method = getattr(Database, name)
        assert method.__text_signature__ == signature, name
        assert method.__doc__ == doc, name
    assert Database.default_branch.__doc__ == "The branch used when a call does not name one."


def test_put_get_delete(db):
    first = db.put("p:note:1", b"hello", meta={"b": "2", "a": "1"}, ttl_commits=3)
    assert HEX64.fullmatch(first)
    entry = db.get("p:note:1")
    assert isinstance(entry, Entry)
    assert entry.value == b"hello"
    assert entry.importance == 0.5
    assert entry.embedding is None
    assert list(entry.meta.items()) == [("a", "1"), ("b", "2")]
    assert (entry.created_seq, entry.last_access_seq) == (1, 1)
    assert not hasattr(entry, "ttl_commits") and not hasattr(entry, "key")
    db.put("p:note:1", b"again", importance=0.8)
    again = db.get("p:note:1")
    assert (again.created_seq, again.last_access_seq) == (1, 2)
    assert again.importance == pytest.approx(0.8, abs=1e-7) and again.importance != 0.8  # 32 bits
    assert db.get("missing") is None
    deleted = db.delete("p:note:1")
    assert HEX64.fullmatch(deleted) and deleted == db.log(limit=1)[0].id
    assert db.get("p:note:1") is None


def test_list(db):
    for key in ("b:2", "a:1", "b:1", "c"):
        db.put(key, key.encode())
    listed = db.list()
    assert [k for k, _ in listed] == ["a:1", "b:1", "b:2", "c"]
    assert all(isinstance(pair, tuple) and isinstance(pair[1], Entry) for pair in listed)
    assert [(k, e.value) for k, e in db.list("b:")] == [("b:1", b"b:1"), ("b:2", b"b:2")]
    assert [k for k, _ in db.list(prefix="b:", limit=1)] == ["b:1"]
    assert db.list("zzz") == []


def test_fork_discard_branches(db):
    head = db.put("k", b"1")
    assert db.fork("feature") == head
    db.put("k", b"2", branch="feature")
    assert db.get("k").value == b"1"
    assert db.get("k", branch="feature").value == b"2"
    genesis = db.log()[-1].id
    assert db.fork("old", at_seq=0) == genesis
    assert db.fork("from-feature", from_branch="feature") == db.log(branch="feature")[0].id
    assert db.branches() == [("feature", 2), ("from-feature", 2), ("main", 1), ("old", 0)]
    assert repr(db) == 'Database(default_branch="main", branches=4)'
    assert db.discard("feature") is None
    assert db.get("k", branch="from-feature").value == b"2"
    assert [name for name, _ in db.branches()] == ["from-feature", "main", "old"]


def test_log(db):
    db.put("a", b"")
    db.delete("a")
    log = db.log()
    assert [(c.seq, c.message) for c in log] == [(2, "delete a"), (1, "put a"), (0, "genesis")]
    assert [c.seq for c in db.log(limit=1)] == [2]
    assert db.log(limit=0) == []


def test_at(db):
    db.put("k", b"old")
    db.put("k", b"new")
    assert db.at("k", 1).value == b"old"
    assert db.at("k", 2).value == b"new"
    assert db.at("k", 0) is None
    db.fork("f")
    db.put("k", b"f", branch="f")
    assert db.at("k", 3, branch="f").value == b"f"


def test_diff(db):
    db.put("same", b"1")
    db.put("changed", b"1")
    db.put("removed", b"1")
    db.fork("b")
    db.put("changed", b"2", branch="b")
    db.delete("removed", branch="b")
    db.put("added", b"1", branch="b")
    assert db.diff("main", "main") == []
    assert db.diff("main", "b") == [("added", "+"), ("changed", "~"), ("removed", "-")]
    old = db.log()[-1].id
    assert db.diff(old, "main") == [("changed", "+"), ("removed", "+"), ("same", "+")]


def test_entries_are_copies(db):
    db.put("k", b"value", meta={"a": "1"}, embedding=[1.0, 2.0])
    entry = db.get("k")
    assert entry.value == entry.value and entry.value is not entry.value
    entry.meta["a"] = "changed"
    entry.embedding.append(3.0)
    assert entry.meta == {"a": "1"} and entry.embedding == [1.0, 2.0]
    db.put("k", b"other")
    assert entry.value == b"value"


def test_search(db):
    db.put("p:a", b"", embedding=[1.0, 0.0])
    db.put("p:b", b"", embedding=[0.0, 1.0])
    db.put("q:c", b"", embedding=[1.0, 1.0])
    db.put("p:none", b"")
    hits = db.search([1.0, 0.0])
    assert [h.key for h in hits] == ["p:a", "q:c", "p:b"]
    assert hits[0].score == 1.0 and hits[2].score == 0.0
    assert [h.key for h in db.search((1, 0), 1)] == ["p:a"]
    assert [h.key for h in db.search(query=[0.0, 1.0], k=5, prefix="p:")] == ["p:b", "p:a"]
    assert db.search([1.0, 0.0], k=0) == []
    with pytest.raises(ValueError) as info:
        db.search([1.0, 0.0, 0.0])
    assert info.value.args == ("query vector has 3 dimensions, this database uses 2",)
    with pytest.raises(KeyError) as info:
        db.search([1.0, 0.0], branch="nope")
    assert info.value.args == ("no such branch: nope",)


@pytest.mark.parametrize(
    "kwargs, exc, message, param",
    [
        ({"query": "abc"}, TypeError, "Can't extract `str` to `Vec`", "query"),
        ({"query": [1.0], "k": None}, TypeError, "'NoneType' object cannot be interpreted as an integer", "k"),
        ({"query": [1.0], "k": -1}, OverflowError, "can't convert negative int to unsigned", "k"),
        ({"query": [1.0], "prefix": 1}, TypeError, "'int' object is not an instance of 'str'", "prefix"),
        ({"query": [1.0], "branch": b"x"}, TypeError, "'bytes' object is not an instance of 'str'", "branch"),
    ],
)
def test_search_refusals(db, kwargs, exc, message, param):
    with pytest.raises(exc) as info:
        db.search(**kwargs)
    assert info.value.args == (message,)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def conflicting(db):
    db.put("k", b"base")
    db.fork("f")
    db.put("k", b"main")
    db.put("k", b"fork", branch="f")


def test_merge_kinds(db):
    db.put("a", b"1")
    db.fork("f")
    db.put("b", b"2", branch="f")
    ff = db.merge("f")
    assert (ff.kind, ff.changed, ff.conflicts) == ("fast-forward", ["b"], [])
    assert ff.head == db.log(limit=1)[0].id
    assert repr(ff) == 'Merge(kind="fast-forward", changed=1, conflicts=0)'
    same = db.merge("f", "main")
    assert (same.kind, same.changed, same.conflicts) == ("up-to-date", [], [])


def test_merge_conflicts(db):
    conflicting(db)
    head = db.log(limit=1)[0].id
    with pytest.raises(ValueError) as info:
        db.merge("f")
    assert info.value.args == ("merge has 1 conflicting key(s): k",)
    assert db.log(limit=1)[0].id == head and db.get("k").value == b"main"
    merged = db.merge(source="f", target="main", policy="theirs")
    assert (merged.kind, merged.conflicts) == ("merged", ["k"])
    assert db.get("k").value == b"fork"
    assert merged.changed is not merged.changed and merged.changed == merged.changed


@pytest.mark.parametrize("word", ["THEIRS", "Theirs", "tHeIrS"])
def test_merge_policy_in_any_ascii_case(db, word):
    conflicting(db)
    merged = db.merge("f", policy=word)
    assert (merged.kind, merged.conflicts) == ("merged", ["k"])
    assert db.get("k").value == b"fork"


@pytest.mark.parametrize(
    "kwargs, exc, message, note",
    [
        ({"policy": "both"}, ValueError, "unknown merge policy `both`", None),
        ({"policy": "theirs "}, ValueError, "unknown merge policy `theirs `", None),
        ({"policy": ""}, ValueError, "unknown merge policy ``", None),
        ({"policy": None}, TypeError, "'None' is not an instance of 'str'", "policy"),
        ({"target": 1}, TypeError, "'int' object is not an instance of 'str'", "target"),
        ({"target": "nope"}, KeyError, "no such branch: nope", None),
    ],
)
def test_merge_refusals(db, kwargs, exc, message, note):
    conflicting(db)
    head = db.log(limit=1)[0].id
    with pytest.raises(exc) as info:
        db.merge("f", **kwargs)
    assert info.value.args == (message,)
    assert getattr(info.value, "__notes__", [None]) == [note and f"while processing '{note}'"]
    assert db.log(limit=1)[0].id == head


def test_merge_and_search_signatures():
    assert Database.search.__text_signature__ == "($self, query, k=10, *, branch=None, prefix=None)"
    assert Database.search.__doc__ == "The `k` nearest entries to `query`, by cosine similarity."
    assert Database.merge.__text_signature__ == '($self, source, target=None, *, policy="fail")'
    assert Database.merge.__doc__ == (
        "Merge `source` into `target`.\n\n"
        "`policy` is `fail` (the default), `ours` or `theirs`. With `fail`, a\n"
        "conflict changes nothing and comes back in `conflicts`."
    )
