// `Database`: argument binding and conversion, one store call per method, and
// the conversion of results and store errors into Python values.
#include "database.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert.h"
#include "guard.h"
#include "results.h"
#include "zelvane/commit_id.h"
#include "zelvane/merge.h"
#include "zelvane/search.h"
#include "zelvane/snapshot.h"
#include "zelvane/store.h"
#include "zelvane/store_error.h"

namespace zelvane::python {
namespace {

// The object header and one shared handle to the store, set by the
// constructor and never changed; the store lives while a handle does.
struct DatabaseObject {
  // The header has to stay first, because the object is reached by casting between PyObject* and
  // DatabaseObject*. The handle is held through a plain pointer since the type's allocator gives
  // zeroed memory and runs no C++ constructor; null therefore means "not set yet", and deleting it
  // is harmless.
  PyObject_HEAD
  std::shared_ptr<BranchStore>* store;
};

// Goes through two dereferences, the pointer and then the shared handle, with no null check. That
// holds for each object database_new has returned, since it sets the handle before returning.
BranchStore& store_of(PyObject* self) { return **reinterpret_cast<DatabaseObject*>(self)->store; }

// "no such branch" and "no such commit" become KeyError, every other store
// error ValueError; the one argument is the store's text, unchanged.
PyObject* raise_store_error(const StoreError& error) {
  // Gives back null in all cases, so a caller can end with `return raise_store_error(...)` and
  // signal the exception in one step.
  PyObject* type = PyExc_ValueError;
  if (error.kind() == StoreErrorKind::NoSuchBranch || error.kind() == StoreErrorKind::NoSuchCommit)
    type = PyExc_KeyError;
  Ref text(str_from(error.text()));
  // When the text could not be made into a `str`, the exception from that failure is already
  // pending and stays in place of the store's.
  if (text) PyErr_SetObject(type, text.get());
  return nullptr;
}

// Binds positional and keyword arguments by a PyArg format ("OO|$OO:name").
template <typename... Objects>
bool bind(PyObject* args, PyObject* kwargs, const char* format, const char* const* keywords,
          Objects**... objects) {
  // In the format, `|` starts the optional arguments, `$` the keyword-only ones, and the name
  // after `:` appears in error messages. The number of `O`s, the names in the null-ended keyword
  // list and the pointers passed must agree: `put` has seven of each. An argument that was not
  // given leaves its pointer untouched, so callers start them at null. The objects stored are
  // borrowed from args and kwargs and must not be released.
  return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), objects...) != 0;
}

const std::string& branch_or_default(PyObject* self, const std::optional<std::string>& branch) {
  // Tests whether a name was given, not whether it has text: `branch=""` goes to the store as an
  // empty name, while None or no argument picks the default. With a name given, the result refers
  // into the caller's optional, which has to outlive its use.
  return branch ? *branch : default_branch_name(store_of(self));
}

PyObject* commit_hex(const CommitId& id) { return str_from(commit_id_hex(id)); }

// `entry_view`: a copy of what Python sees of an entry (not its time to live).
PyObject* entry_object(const EntryRef& entry) {
  // An empty reference is how a lookup reports a key that is not there, so it becomes None and not
  // an exception.
  if (!entry) Py_RETURN_NONE;
  EntryView view;
  // The value is copied out of the entry, as are the embedding and the meta pairs below, so the
  // Python object shares no storage with the store and can outlive it.
  view.value = *entry->value;
  // An entry without an embedding leaves the view's field as it was constructed.
  if (entry->embedding) view.embedding = *entry->embedding;
  view.importance = entry->importance;
  view.created_seq = entry->created_seq;
  view.last_access_seq = entry->last_access_seq;
  view.meta.assign(entry->meta.begin(), entry->meta.end());
  return new_entry(std::move(view));
}

// A 2-tuple, taking over both references (null when either is null).
PyObject* pair(PyObject* first, PyObject* second) {
  // Both references are owned before either is tested, so when one is null the other is still
  // released. PyTuple_Pack takes references of its own, which balances the two dropped here on
  // return.
  Ref a(first), b(second);
  if (!a || !b) return nullptr;
  return PyTuple_Pack(2, a.get(), b.get());
}

// A list made by `make(item)` for each item, each giving a new reference.
template <typename Items, typename Make>
PyObject* list_of(const Items& items, Make make) {
  // The list is made at its full length with empty slots, so `items` must yield exactly size()
  // elements for each slot to be filled.
  Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (const auto& item : items) {
    PyObject* obj = make(item);
    // Leaving early drops the partly filled list along with the items already in it; a list with
    // empty slots can be freed. The exception that `make` set stays pending.
    if (obj == nullptr) return nullptr;
    PyList_SetItem(list.get(), i++, obj);  // steals obj
  }
  return list.release();
}

// --- constructor and attributes ---------------------------------------------------

PyObject* database_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"branch", nullptr};
  PyObject* branch_obj = nullptr;
  // The one argument may be given by position or by name. Unlike the `branch` of the methods, it
  // does not take None: to_text refuses it with a TypeError, and only leaving it out gives "main".
  if (!bind(args, kwargs, "|O:Database", keywords, &branch_obj)) return nullptr;
  std::string branch = "main";
  if (branch_obj != nullptr && !to_text(branch_obj, "branch", branch)) return nullptr;
  // The name is checked before anything is allocated, so a refused name needs no clean-up.
  if (auto checked = check_branch_name(branch); !checked) return raise_store_error(checked.error());

  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);  // zeroed: store is null until set
  if (self == nullptr) return nullptr;
  // Making the store or its handle can throw once the Python object exists. Dropping the only
  // reference runs database_dealloc, which finds a null handle and frees the object; the exception
  // then goes on to guard_new, through which the type calls this function.
  try {
    reinterpret_cast<DatabaseObject*>(self)->store =
        new std::shared_ptr<BranchStore>(store_new(std::move(branch)));
  } catch (...) {
    Py_DECREF(self);
    throw;
  }
  return self;
}

void database_dealloc(PyObject* self) {
  // The type is read first because `self` cannot be touched once it is freed. Each instance of a
  // heap type holds a reference to its type, taken on allocation, so the last step gives it back;
  // without it the type's count would grow with each database made.
  PyTypeObject* type = Py_TYPE(self);
  // Gives up this object's share only; the store itself goes when the last handle does.
  delete reinterpret_cast<DatabaseObject*>(self)->store;
  auto free_object = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_object(self);
  Py_DECREF(type);
}

PyObject* database_default_branch(PyObject* self) { return str_from(default_branch_name(store_of(self))); }

PyObject* database_repr(PyObject* self) {
  BranchStore& store = store_of(self);
  // With `main` as the default and two branches, this reads Database(default_branch="main",
  // branches=2). The name passes through `quoted`, so a line break or a quote in it shows as an
  // escape.
  std::string text = "Database(default_branch=" + quoted(default_branch_name(store)) +
                     ", branches=" + std::to_string(store_branches(store).size()) + ")";
  return str_from(text);
}

// --- methods ------------------------------------------------------------------

PyObject* database_put(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"key", "value", "branch", "embedding", "importance", "ttl_commits",
                                   "meta", nullptr};
  PyObject *key_obj = nullptr, *value_obj = nullptr, *branch_obj = nullptr, *embedding_obj = nullptr,
           *importance_obj = nullptr, *ttl_obj = nullptr, *meta_obj = nullptr;
  if (!bind(args, kwargs, "OO|$OOOOO:Database.put", keywords, &key_obj, &value_obj, &branch_obj,
            &embedding_obj, &importance_obj, &ttl_obj, &meta_obj))
    return nullptr;
  std::string key, value;
  std::optional<std::string> branch;
  std::optional<std::vector<float>> embedding;
  std::optional<float> importance;
  std::optional<uint64_t> ttl_commits;
  std::optional<MetaPairs> meta;
  // The chain stops at the first argument that fails, in the order written, and that one's
  // exception is what the caller sees. Every conversion is finished before the store is called, so
  // a bad argument changes nothing.
  if (!to_text(key_obj, "key", key) || !to_bytes(value_obj, "value", value) ||
      !to_optional<std::string, to_text>(branch_obj, "branch", branch) ||
      !to_optional<std::vector<float>, to_vector>(embedding_obj, "embedding", embedding) ||
      !to_optional<float, to_real>(importance_obj, "importance", importance) ||
      !to_optional<uint64_t, to_whole>(ttl_obj, "ttl_commits", ttl_commits) ||
      !to_optional<MetaPairs, to_map>(meta_obj, "meta", meta))
    return nullptr;

  PutRequest request(std::move(value));
  // Without an importance the request keeps the one it was constructed with.
  if (importance) request.importance = *importance;
  if (embedding) request = put_with_embedding(std::move(request), std::move(*embedding));
  // The optional is handed over as it is, so `ttl_commits=0` reaches the store as zero and not as
  // "none given".
  request.ttl_commits = ttl_commits;
  // Moves the strings out of the converted pairs, so `meta` must not be read after this loop.
  if (meta)
    for (auto& [k, v] : *meta) request.meta.insert_or_assign(std::move(k), std::move(v));

  auto id = store_put(store_of(self), branch_or_default(self, branch), key, request);
  if (!id) return raise_store_error(id.error());
  return commit_hex(*id);
}

PyObject* database_get(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"key", "branch", nullptr};
  PyObject *key_obj = nullptr, *branch_obj = nullptr;
  if (!bind(args, kwargs, "O|$O:Database.get", keywords, &key_obj, &branch_obj)) return nullptr;
  std::string key;
  std::optional<std::string> branch;
  if (!to_text(key_obj, "key", key) || !to_optional<std::string, to_text>(branch_obj, "branch", branch))
    return nullptr;
  // Two kinds of absence are told apart here: an unknown branch is a store error and raises
  // KeyError, while an unknown key is a successful lookup with an empty entry, which entry_object
  // turns into None.
  auto entry = store_get(store_of(self), branch_or_default(self, branch), key);
  if (!entry) return raise_store_error(entry.error());
  return entry_object(*entry);
}

PyObject* database_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"key", "branch", nullptr};
  PyObject *key_obj = nullptr, *branch_obj = nullptr;
  if (!bind(args, kwargs, "O|$O:Database.delete", keywords, &key_obj, &branch_obj)) return nullptr;
  std::string key;
  std::optional<std::string> branch;
  if (!to_text(key_obj, "key", key) || !to_optional<std::string, to_text>(branch_obj, "branch", branch))
    return nullptr;
  // As in `put`, the answer is the id of the commit the call made, in hex, or the store's error as
  // an exception.
  auto id = store_delete(store_of(self), branch_or_default(self, branch), key);
  if (!id) return raise_store_error(id.error());
  return commit_hex(*id);
}

PyObject* database_list(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"prefix", "branch", "limit", nullptr};
  PyObject *prefix_obj = nullptr, *branch_obj = nullptr, *limit_obj = nullptr;
  if (!bind(args, kwargs, "|O$OO:Database.list", keywords, &prefix_obj, &branch_obj, &limit_obj))
    return nullptr;
  // Stays empty when no prefix is given. An explicit None is refused, since the prefix goes
  // straight to to_text and not through to_optional.
  std::string prefix;
  std::optional<std::string> branch;
  std::optional<uint64_t> limit;
  if ((prefix_obj != nullptr && !to_text(prefix_obj, "prefix", prefix)) ||
      !to_optional<std::string, to_text>(branch_obj, "branch", branch) ||
      !to_optional<uint64_t, to_whole>(limit_obj, "limit", limit))
    return nullptr;
  // No limit and a limit of zero stay distinct: None leaves `max` empty, 0 sets it to 0. A
  // negative limit never gets this far, as to_whole fails on it with OverflowError.
  std::optional<size_t> max;
  if (limit) max = static_cast<size_t>(*limit);
  auto listed = store_list(store_of(self), branch_or_default(self, branch), prefix, max);
  if (!listed) return raise_store_error(listed.error());
  // Each element becomes a (key, entry) tuple, the entry being a copy.
  return list_of(*listed, [](const auto& item) { return pair(str_from(item.first), entry_object(item.second)); });
}

PyObject* database_search(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"query", "k", "branch", "prefix", nullptr};
  PyObject *query_obj = nullptr, *k_obj = nullptr, *branch_obj = nullptr, *prefix_obj = nullptr;
  if (!bind(args, kwargs, "O|O$OO:Database.search", keywords, &query_obj, &k_obj, &branch_obj, &prefix_obj))
    return nullptr;
  std::vector<float> query;
  // Used when `k` is left out; an explicit None is a TypeError, because to_whole needs an integer.
  uint64_t k = 10;
  std::optional<std::string> branch, prefix;
  if (!to_vector(query_obj, "query", query) || (k_obj != nullptr && !to_whole(k_obj, "k", k)) ||
      !to_optional<std::string, to_text>(branch_obj, "branch", branch) ||
      !to_optional<std::string, to_text>(prefix_obj, "prefix", prefix))
    return nullptr;
  // This is a view into `prefix`, which must stay alive and unchanged until the search returns. An
  // empty prefix is still passed as a prefix, unlike None, which leaves the view unset.
  std::optional<std::string_view> under;
  if (prefix) under = *prefix;
  auto hits = store_search(store_of(self), branch_or_default(self, branch), query, static_cast<size_t>(k), under);
  if (!hits) return raise_store_error(hits.error());
  return list_of(*hits, [](const zelvane::Hit& h) { return new_hit(HitView{h.key, h.score}); });
}

PyObject* database_merge(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"source", "target", "policy", nullptr};
  PyObject *source_obj = nullptr, *target_obj = nullptr, *policy_obj = nullptr;
  if (!bind(args, kwargs, "O|O$O:Database.merge", keywords, &source_obj, &target_obj, &policy_obj))
    return nullptr;
  std::string source, policy = "fail";
  std::optional<std::string> target;
  if (!to_text(source_obj, "source", source) ||
      !to_optional<std::string, to_text>(target_obj, "target", target) ||
      (policy_obj != nullptr && !to_text(policy_obj, "policy", policy)))
    return nullptr;
  // The three words in any ASCII case; the store is not touched otherwise.
  const std::optional<MergePolicy> parsed = parse_merge_policy(policy);
  // A misspelt word such as `newest` raises ValueError with the text "unknown merge policy
  // `newest`", the same exception type that most store errors get.
  if (!parsed) {
    Ref text(str_from("unknown merge policy `" + policy + "`"));
    if (text) PyErr_SetObject(PyExc_ValueError, text.get());
    return nullptr;
  }
  // Only the target falls back to the default branch; the source has to be named.
  auto merged = store_merge(store_of(self), source, branch_or_default(self, target), *parsed);
  if (!merged) return raise_store_error(merged.error());
  // Conflicts do not raise: they are part of a successful result, and the caller finds them in the
  // returned object's `conflicts`. The reference points into `merged`, which lives until the view
  // has been built.
  const zelvane::Merge& m = *merged;
  return new_merge(MergeView{merge_kind_word(m.kind), m.changed, m.conflicts, commit_id_hex(m.head)});
}

PyObject* database_fork(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"name", "from_branch", "at_seq", nullptr};
  PyObject *name_obj = nullptr, *from_obj = nullptr, *at_obj = nullptr;
  if (!bind(args, kwargs, "O|$OO:Database.fork", keywords, &name_obj, &from_obj, &at_obj)) return nullptr;
  std::string name;
  std::optional<std::string> from_branch;
  std::optional<uint64_t> at_seq;
  if (!to_text(name_obj, "name", name) ||
      !to_optional<std::string, to_text>(from_obj, "from_branch", from_branch) ||
      !to_optional<uint64_t, to_whole>(at_obj, "at_seq", at_seq))
    return nullptr;
  BranchStore& store = store_of(self);
  const std::string& source = branch_or_default(self, from_branch);
  // The choice depends on whether `at_seq` was given, not on its value, so `at_seq=0` forks at
  // sequence 0 and does not fall through to store_fork.
  auto id = at_seq ? store_fork_at(store, source, *at_seq, name) : store_fork(store, source, name);
  if (!id) return raise_store_error(id.error());
  return commit_hex(*id);
}

PyObject* database_discard(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"branch", nullptr};
  PyObject* branch_obj = nullptr;
  if (!bind(args, kwargs, "O:Database.discard", keywords, &branch_obj)) return nullptr;
  std::string branch;
  // The branch must be named here: to_text refuses None, and nothing falls back to the default, so
  // a call that forgets the argument cannot throw the default branch away.
  if (!to_text(branch_obj, "branch", branch)) return nullptr;
  auto done = store_discard(store_of(self), branch);
  if (!done) return raise_store_error(done.error());
  Py_RETURN_NONE;
}

PyObject* database_branches(PyObject* self) {
  // The branch list is a temporary that lives until list_of has returned, long enough for the
  // names to be copied into Python strings. Each item is a (name, sequence) tuple.
  return list_of(store_branches(store_of(self)),
                 [](const BranchInfo& b) { return pair(str_from(b.name), int_from(b.seq)); });
}

PyObject* database_log(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"branch", "limit", nullptr};
  PyObject *branch_obj = nullptr, *limit_obj = nullptr;
  // The `$` directly after `|` makes both arguments keyword-only, so `log("main")` is a TypeError
  // and `log(branch="main")` is the way to call it.
  if (!bind(args, kwargs, "|$OO:Database.log", keywords, &branch_obj, &limit_obj)) return nullptr;
  std::optional<std::string> branch;
  std::optional<uint64_t> limit;
  if (!to_optional<std::string, to_text>(branch_obj, "branch", branch) ||
      !to_optional<uint64_t, to_whole>(limit_obj, "limit", limit))
    return nullptr;
  // As in `list`, None means no limit and 0 is a limit of zero.
  std::optional<size_t> max;
  if (limit) max = static_cast<size_t>(*limit);
  auto log = store_log(store_of(self), branch_or_default(self, branch), max);
  if (!log) return raise_store_error(log.error());
  return list_of(*log, [](const LogItem& c) {
    return new_commit(CommitView{commit_id_hex(c.id), c.seq, c.message});
  });
}

PyObject* database_at(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"key", "seq", "branch", nullptr};
  PyObject *key_obj = nullptr, *seq_obj = nullptr, *branch_obj = nullptr;
  if (!bind(args, kwargs, "OO|$O:Database.at", keywords, &key_obj, &seq_obj, &branch_obj)) return nullptr;
  std::string key;
  uint64_t seq = 0;
  std::optional<std::string> branch;
  // The sequence has to be an integer: 3 is accepted, 3.0 raises TypeError and -1 raises
  // OverflowError.
  if (!to_text(key_obj, "key", key) || !to_whole(seq_obj, "seq", seq) ||
      !to_optional<std::string, to_text>(branch_obj, "branch", branch))
    return nullptr;
  auto commit = store_at(store_of(self), branch_or_default(self, branch), seq);
  if (!commit) return raise_store_error(commit.error());
  // The read takes two steps. Finding the commit can fail with a store error, which raises;
  // looking the key up in that commit's snapshot cannot, and a key absent at that point gives
  // None. The local `commit` is held until the entry has been copied.
  return entry_object(snapshot_get((*commit)->snapshot, key));
}

const char* change_code(DiffKind kind) {
  switch (kind) {
    case DiffKind::Added: return "+";
    case DiffKind::Removed: return "-";
    case DiffKind::Modified: return "~";
  }
  // Reached only by a value outside the three cases. A kind added to DiffKind shows as "?" in
  // Python until it gets a case here.
  return "?";
}

PyObject* database_diff(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"a", "b", nullptr};
  PyObject *a_obj = nullptr, *b_obj = nullptr;
  if (!bind(args, kwargs, "OO:Database.diff", keywords, &a_obj, &b_obj)) return nullptr;
  std::string a, b;
  // Both names are required and neither falls back to the default branch.
  if (!to_text(a_obj, "a", a) || !to_text(b_obj, "b", b)) return nullptr;
  auto changes = store_diff(store_of(self), a, b);
  if (!changes) return raise_store_error(changes.error());
  // Each change becomes a tuple such as ("k", "~") for a modified key `k`.
  return list_of(*changes, [](const DiffChange& c) {
    return pair(str_from(c.key), PyUnicode_FromString(change_code(c.kind)));
  });
}

// Each body is passed to guard_call as a template argument, so it has to be a function of the form
// (self, args, kwargs). The two flags make the interpreter call it that way and must stay together
// with that form.
#define ZELVANE_METHOD(name, body, doc) \
  {name, as_cfunction(guard_call<body>), METH_VARARGS | METH_KEYWORDS, doc}

// The type keeps pointers into this table, so it needs static storage, and the null row marks its
// end. The first line of each doc string, up to the `--`, is what Python shows as the signature.
// It is plain text that nothing compares with the keyword lists and defaults in the bodies, so a
// changed parameter must be changed in both places.
PyMethodDef database_methods[] = {
    ZELVANE_METHOD("put", database_put,
                   "put($self, key, value, *, branch=None, embedding=None, importance=None, "
                   "ttl_commits=None, meta=None)\n--\n\n"
                   "Store a value, returning the new commit id."),
    ZELVANE_METHOD("get", database_get,
                   "get($self, key, *, branch=None)\n--\n\n"
                   "Read a value back, or `None` if the key is not there."),
    ZELVANE_METHOD("delete", database_delete,
                   "delete($self, key, *, branch=None)\n--\n\n"
                   "Remove a key, returning the new commit id."),
    ZELVANE_METHOD("list", database_list,
                   "list($self, prefix=\"\", *, branch=None, limit=None)\n--\n\n"
                   "The keys starting with `prefix`, in order."),
    ZELVANE_METHOD("search", database_search,
                   "search($self, query, k=10, *, branch=None, prefix=None)\n--\n\n"
                   "The `k` nearest entries to `query`, by cosine similarity."),
    ZELVANE_METHOD("fork", database_fork,
                   "fork($self, name, *, from_branch=None, at_seq=None)\n--\n\n"
                   "Branch memory. Cheap whatever it holds, so branch freely."),
    ZELVANE_METHOD("merge", database_merge,
                   "merge($self, source, target=None, *, policy=\"fail\")\n--\n\n"
                   "Merge `source` into `target`.\n"
                   "\n"
                   "`policy` is `fail` (the default), `ours` or `theirs`. With `fail`, a\n"
                   "conflict changes nothing and comes back in `conflicts`."),
    ZELVANE_METHOD("discard", database_discard,
                   "discard($self, branch)\n--\n\n"
                   "Throw a branch away. The branch it came from is untouched."),
    {"branches", as_cfunction(guard_noargs<database_branches>), METH_NOARGS,
     "branches($self)\n--\n\n"
     "Every branch, with its head sequence."},
    ZELVANE_METHOD("log", database_log,
                   "log($self, *, branch=None, limit=None)\n--\n\n"
                   "A branch's history, newest first."),
    ZELVANE_METHOD("at", database_at,
                   "at($self, key, seq, *, branch=None)\n--\n\n"
                   "Read a key as it was at an earlier point on the branch."),
    ZELVANE_METHOD("diff", database_diff,
                   "diff($self, a, b)\n--\n\n"
                   "What differs between two branches: `(key, change)` pairs."),
    {nullptr, nullptr, 0, nullptr},
};

#undef ZELVANE_METHOD

// The null in the setter's place makes the attribute read-only: assigning to it raises
// AttributeError. This table too must outlive the type and end with a null row.
PyGetSetDef database_getset[] = {
    {"default_branch", guard_getter<database_default_branch>, nullptr,
     "The branch used when a call does not name one.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Holds the one reference that PyType_FromSpec returns, and nothing here gives it up.
PyTypeObject* database_cache = nullptr;

}  // namespace

PyTypeObject* database_type() {
  // Later calls return the same type without adding a reference, so a caller that needs to own one
  // must take it. After a failed creation the cache is still null, and the next call tries again.
  if (database_cache != nullptr) return database_cache;
  // The array can be local because PyType_FromSpec reads it during the call, while the method and
  // attribute tables it points to are static.
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("Database(branch=\"main\")\n--\n\nBranchable memory, in this process.")},
      {Py_tp_new, reinterpret_cast<void*>(&guard_new<database_new>)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&database_dealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(&guard_repr<database_repr>)},
      {Py_tp_methods, database_methods},
      {Py_tp_getset, database_getset},
      {0, nullptr},
  };
  PyType_Spec type_spec{};
  // The part before the last dot becomes the type's `__module__`, the rest its name.
  type_spec.name = "zelvane.Database";
  // Lets the allocator reserve room for the handle behind the object header.
  type_spec.basicsize = static_cast<int>(sizeof(DatabaseObject));
  // Without the base-type flag Python code cannot subclass it, and the immutable flag stops
  // attributes being set on the type. The garbage collector's flag is not needed, as an instance
  // holds a C++ handle and no references to other Python objects of its own.
  type_spec.flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
  type_spec.slots = slots;
  // On failure this stores and returns null with the Python exception pending.
  database_cache = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
  return database_cache;
}

}  // namespace zelvane::python
