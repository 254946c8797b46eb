"""The result classes `Entry`, `Hit`, `Merge` and `Commit`."""
import pytest

from _zelvane import Commit, Database, Entry, Hit, Merge


@pytest.fixture
def db():
    return Database()


@pytest.mark.parametrize("cls", [Entry, Hit, Merge, Commit])
def test_python_cannot_create_them(cls):
    with pytest.raises(TypeError) as info:
        cls()
    assert info.value.args == (f"cannot create 'zelvane.{cls.__name__}' instances",)


def test_class_docstrings_and_module():
    docs = {
        Entry: "One entry, as Python sees it.",
        Hit: "One search result.",
        Merge: "What a merge did.",
        Commit: "One commit in a branch's history.",
    }
    for cls, doc in docs.items():
        assert cls.__doc__ == doc
        assert cls.__module__ == "zelvane"


def test_attribute_docstrings():
    assert Entry.value.__doc__.startswith("The stored value, as `bytes`.\n\n")
    expected = {
        (Entry, "embedding"): "Its vector, if it has one.",
        (Entry, "importance"): "Retention weight in `[0, 1]`.",
        (Entry, "created_seq"): "The branch sequence at which the key was first written.",
        (Entry, "last_access_seq"): "The branch sequence at which it was last written.",
        (Entry, "meta"): "Caller metadata.",
        (Hit, "key"): "The key that matched.",
        (Hit, "score"): "Cosine similarity, in `[-1, 1]`.",
        (Merge, "kind"): "`up-to-date`, `fast-forward` or `merged`.",
        (Merge, "changed"): "Keys the merge changed on the target.",
        (Merge, "conflicts"): "Keys that conflicted, when the policy was `fail`.",
        (Merge, "head"): "The target's head afterwards, as hex.",
        (Commit, "id"): "The content-addressed id, as hex.",
        (Commit, "seq"): "Its position on the branch.",
        (Commit, "message"): "The message, if the commit carries one.",
    }
    for (cls, name), doc in expected.items():
        assert getattr(cls, name).__doc__ == doc, name


@pytest.mark.parametrize(
    "importance, shown",
    [
        (0.5, "0.5"), (1, "1"), (1.0, "1"), (0.8, "0.8"), (0, "0"), (0.1, "0.1"),
        (1e-7, "0.0000001"), (1 / 3, "0.33333334"), (2**-149, "0." + "0" * 44 + "1"),
    ],
)
def test_entry_repr_shows_shortest_float32(db, importance, shown):
    db.put("k", b"abc", importance=importance)
    assert repr(db.get("k")) == f"Entry(value=3 bytes, importance={shown})"


def test_entry_repr_empty_value(db):
    db.put("k", b"", importance=1)
    assert repr(db.get("k")) == "Entry(value=0 bytes, importance=1)"


def test_entry_is_read_only(db):
    db.put("k", b"v", meta={"a": "b"})
    entry = db.get("k")
    for name in ("value", "embedding", "importance", "created_seq", "last_access_seq", "meta"):
        with pytest.raises(AttributeError):
            setattr(entry, name, None)
    with pytest.raises(AttributeError):
        entry.other = 1
    assert not hasattr(entry, "__dict__")


def test_entry_types(db):
    db.put("k", b"v", embedding=[0.5, -1], meta={"x": "y"})
    e = db.get("k")
    assert type(e.value) is bytes and type(e.importance) is float
    assert type(e.embedding) is list and all(type(x) is float for x in e.embedding)
    assert type(e.created_seq) is int and type(e.last_access_seq) is int
    assert type(e.meta) is dict


def test_commit(db):
    db.put("k", b"v")
    newest, genesis = db.log()
    assert (genesis.seq, genesis.message) == (0, "genesis")
    assert (newest.seq, newest.message) == (1, "put k")
    assert len(newest.id) == 64
    assert repr(newest) == f"Commit(seq=1, id={newest.id[:12]})"
    assert type(newest.seq) is int
    with pytest.raises(AttributeError):
        newest.seq = 3


def test_hit(db):
    db.put('say "hi"\n', b"", embedding=[1.0, 0.0])
    db.put("neg", b"", embedding=[-0.25, 0.9682458365518543])
    first, second = db.search([1.0, 0.0])
    assert (first.key, first.score) == ('say "hi"\n', 1.0)
    assert repr(first) == 'Hit(key="say \\"hi\\"\\n", score=1.0000)'
    assert repr(second) == 'Hit(key="neg", score=-0.2500)'
    assert type(second.score) is float
    with pytest.raises(AttributeError):
        first.key = "x"
