// The result classes `Entry`, `Hit`, `Merge` and `Commit`.
#include "results.h"

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <utility>

#include "guard.h"

namespace zelvane::python {
namespace {

// Every result object is the object header and one owned view; the view is
// set right after allocation and never changes.
template <typename View>
struct Holder {
  PyObject_HEAD
  View* view;
};

template <typename View>
const View& view_of(PyObject* self) {
  return *reinterpret_cast<Holder<View>*>(self)->view;
}

template <typename View>
void dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<Holder<View>*>(self)->view;
  auto free_object = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_object(self);
  Py_DECREF(type);  // heap-type instances hold a reference to their type
}

template <typename View>
PyObject* make(PyTypeObject* type, View view) {
  if (type == nullptr) return nullptr;
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* obj = alloc(type, 0);  // zeroed: view is null until set
  if (obj == nullptr) return nullptr;
  try {
    reinterpret_cast<Holder<View>*>(obj)->view = new View(std::move(view));
  } catch (...) {
    Py_DECREF(obj);
    throw;
  }
  return obj;
}

PyObject* float_list(const std::vector<float>& values) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < values.size(); ++i) {
    PyObject* f = PyFloat_FromDouble(values[i]);
    if (f == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), f);  // steals f
  }
  return list.release();
}

PyObject* str_list(const std::vector<std::string>& values) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < values.size(); ++i) {
    PyObject* s = str_from(values[i]);
    if (s == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), s);
  }
  return list.release();
}

PyObject* repr_from(const std::string& text) { return str_from(text); }

// Builds a type from its slots once per process.
PyTypeObject* make_type(const char* name, int basicsize, PyType_Slot* slots) {
  PyType_Spec type_spec{};
  type_spec.name = name;
  type_spec.basicsize = basicsize;
  type_spec.itemsize = 0;
  type_spec.flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE;
  type_spec.slots = slots;
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
}

// --- Entry ---------------------------------------------------------------------

PyObject* entry_value(PyObject* self) { return bytes_from(view_of<EntryView>(self).value); }

PyObject* entry_embedding(PyObject* self) {
  const auto& e = view_of<EntryView>(self).embedding;
  if (!e) Py_RETURN_NONE;
  return float_list(*e);
}

PyObject* entry_importance(PyObject* self) {
  return PyFloat_FromDouble(view_of<EntryView>(self).importance);
}

PyObject* entry_created_seq(PyObject* self) { return int_from(view_of<EntryView>(self).created_seq); }

PyObject* entry_last_access_seq(PyObject* self) {
  return int_from(view_of<EntryView>(self).last_access_seq);
}

PyObject* entry_meta(PyObject* self) {
  Ref dict(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [k, v] : view_of<EntryView>(self).meta) {
    Ref key(str_from(k)), value(str_from(v));
    if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* entry_repr(PyObject* self) {
  const auto& e = view_of<EntryView>(self);
  return repr_from("Entry(value=" + std::to_string(e.value.size()) +
                   " bytes, importance=" + shortest_f32_text(e.importance) + ")");
}

PyGetSetDef entry_getset[] = {
    {"value", guard_getter<entry_value>, nullptr,
     "The stored value, as `bytes`.\n\n"
     "Written by hand rather than generated, so that the value comes back as\n"
     "`bytes` and not as a list of integers.",
     nullptr},
    {"embedding", guard_getter<entry_embedding>, nullptr, "Its vector, if it has one.", nullptr},
    {"importance", guard_getter<entry_importance>, nullptr, "Retention weight in `[0, 1]`.", nullptr},
    {"created_seq", guard_getter<entry_created_seq>, nullptr,
     "The branch sequence at which the key was first written.", nullptr},
    {"last_access_seq", guard_getter<entry_last_access_seq>, nullptr,
     "The branch sequence at which it was last written.", nullptr},
    {"meta", guard_getter<entry_meta>, nullptr, "Caller metadata.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// --- Hit -----------------------------------------------------------------------

PyObject* hit_key(PyObject* self) { return str_from(view_of<HitView>(self).key); }
PyObject* hit_score(PyObject* self) { return PyFloat_FromDouble(view_of<HitView>(self).score); }

PyObject* hit_repr(PyObject* self) {
  const auto& h = view_of<HitView>(self);
  char score[64];
  std::snprintf(score, sizeof score, "%.4f", static_cast<double>(h.score));
  return repr_from("Hit(key=" + quoted(h.key) + ", score=" + score + ")");
}

PyGetSetDef hit_getset[] = {
    {"key", guard_getter<hit_key>, nullptr, "The key that matched.", nullptr},
    {"score", guard_getter<hit_score>, nullptr, "Cosine similarity, in `[-1, 1]`.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// --- Merge ---------------------------------------------------------------------

PyObject* merge_kind(PyObject* self) { return str_from(view_of<MergeView>(self).kind); }
PyObject* merge_changed(PyObject* self) { return str_list(view_of<MergeView>(self).changed); }
PyObject* merge_conflicts(PyObject* self) { return str_list(view_of<MergeView>(self).conflicts); }
PyObject* merge_head(PyObject* self) { return str_from(view_of<MergeView>(self).head); }

PyObject* merge_repr(PyObject* self) {
  const auto& m = view_of<MergeView>(self);
  return repr_from("Merge(kind=" + quoted(m.kind) + ", changed=" + std::to_string(m.changed.size()) +
                   ", conflicts=" + std::to_string(m.conflicts.size()) + ")");
}

PyGetSetDef merge_getset[] = {
    {"kind", guard_getter<merge_kind>, nullptr, "`up-to-date`, `fast-forward` or `merged`.", nullptr},
    {"changed", guard_getter<merge_changed>, nullptr, "Keys the merge changed on the target.", nullptr},
    {"conflicts", guard_getter<merge_conflicts>, nullptr,
     "Keys that conflicted, when the policy was `fail`.", nullptr},
    {"head", guard_getter<merge_head>, nullptr, "The target's head afterwards, as hex.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// --- Commit --------------------------------------------------------------------

PyObject* commit_id(PyObject* self) { return str_from(view_of<CommitView>(self).id); }
PyObject* commit_seq(PyObject* self) { return int_from(view_of<CommitView>(self).seq); }

PyObject* commit_message(PyObject* self) {
  const auto& m = view_of<CommitView>(self).message;
  if (!m) Py_RETURN_NONE;
  return str_from(*m);
}

PyObject* commit_repr(PyObject* self) {
  const auto& c = view_of<CommitView>(self);
  return repr_from("Commit(seq=" + std::to_string(c.seq) + ", id=" + c.id.substr(0, 12) + ")");
}

PyGetSetDef commit_getset[] = {
    {"id", guard_getter<commit_id>, nullptr, "The content-addressed id, as hex.", nullptr},
    {"seq", guard_getter<commit_seq>, nullptr, "Its position on the branch.", nullptr},
    {"message", guard_getter<commit_message>, nullptr, "The message, if the commit carries one.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

template <typename View>
PyTypeObject* type_once(PyTypeObject*& cache, const char* name, const char* doc,
                        PyGetSetDef* getset, reprfunc repr) {
  if (cache != nullptr) return cache;
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(doc)},
      {Py_tp_getset, getset},
      {Py_tp_repr, reinterpret_cast<void*>(repr)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<View>)},
      {0, nullptr},
  };
  cache = make_type(name, static_cast<int>(sizeof(Holder<View>)), slots);
  return cache;
}

PyTypeObject* entry_cache = nullptr;
PyTypeObject* hit_cache = nullptr;
PyTypeObject* merge_cache = nullptr;
PyTypeObject* commit_cache = nullptr;

}  // namespace

PyTypeObject* entry_type() {
  return type_once<EntryView>(entry_cache, "zelvane.Entry", "One entry, as Python sees it.",
                              entry_getset, guard_repr<entry_repr>);
}
PyTypeObject* hit_type() {
  return type_once<HitView>(hit_cache, "zelvane.Hit", "One search result.", hit_getset,
                            guard_repr<hit_repr>);
}
PyTypeObject* merge_type() {
  return type_once<MergeView>(merge_cache, "zelvane.Merge", "What a merge did.", merge_getset,
                              guard_repr<merge_repr>);
}
PyTypeObject* commit_type() {
  return type_once<CommitView>(commit_cache, "zelvane.Commit", "One commit in a branch's history.",
                               commit_getset, guard_repr<commit_repr>);
}

PyObject* new_entry(EntryView view) { return make(entry_type(), std::move(view)); }
PyObject* new_hit(HitView view) { return make(hit_type(), std::move(view)); }
PyObject* new_merge(MergeView view) { return make(merge_type(), std::move(view)); }
PyObject* new_commit(CommitView view) { return make(commit_type(), std::move(view)); }

std::string shortest_f32_text(float value) {
  char buf[128];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "?";
  return std::string(buf, end);
}

}  // namespace zelvane::python
