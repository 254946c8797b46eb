// The result classes of the `_zelvane` module: `Entry`, `Hit`, `Merge` and
// `Commit`, read-only copies of what the store returned. Python code cannot
// create them; the module makes them from the views below.
// Called with the interpreter lock held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert.h"
#include "zelvane/operation.h"

namespace zelvane::python {

struct EntryView {
  std::string value;
  std::optional<std::vector<float>> embedding;
  float importance = kDefaultImportance;
  uint64_t created_seq = 0;
  uint64_t last_access_seq = 0;
  MetaPairs meta;  // in key order
};

struct HitView {
  std::string key;
  float score = 0;
};

struct MergeView {
  std::string kind;  // "up-to-date", "fast-forward" or "merged"
  std::vector<std::string> changed;
  std::vector<std::string> conflicts;
  std::string head;  // 64 hexadecimal characters
};

struct CommitView {
  std::string id;  // 64 hexadecimal characters
  uint64_t seq = 0;
  std::optional<std::string> message;
};

// The type objects, made once per process on first use (null with the
// exception set when that fails). The module holds them for its life.
PyTypeObject* entry_type();
PyTypeObject* hit_type();
PyTypeObject* merge_type();
PyTypeObject* commit_type();

// New result objects owning their view (null with the exception set).
PyObject* new_entry(EntryView view);
PyObject* new_hit(HitView view);
PyObject* new_merge(MergeView view);
PyObject* new_commit(CommitView view);

// The importance as the `Entry` repr shows it: the fewest digits that read
// back as the same 32-bit float, plain decimal, no fraction when whole.
std::string shortest_f32_text(float value);

}  // namespace zelvane::python
