// Conversions between Python objects and the store's C++ values: the argument
// kinds of the module's methods (text, bytes, vector, whole, real, map) and
// the few result conversions they share. Called with the interpreter lock held.
//
// Every `to_*` conversion gives true, or false with a Python exception set
// that carries the note "while processing '<name>'" naming the parameter.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvane::python {

using MetaPairs = std::vector<std::pair<std::string, std::string>>;

// text: a `str` (or subclass), as UTF-8.
bool to_text(PyObject* obj, const char* name, std::string& out);
// bytes: a `bytes` (or subclass), as stored.
bool to_bytes(PyObject* obj, const char* name, std::string& out);
// vector: a sequence of numbers (not a `str`), each rounded to 32 bits.
bool to_vector(PyObject* obj, const char* name, std::vector<float>& out);
// whole: an integer from 0 to 2^64 - 1.
bool to_whole(PyObject* obj, const char* name, uint64_t& out);
// real: anything with a float value, rounded to 32 bits.
bool to_real(PyObject* obj, const char* name, float& out);
// map: a `dict` of `str` to `str`, sorted by key bytes.
bool to_map(PyObject* obj, const char* name, MetaPairs& out);
// A list of `str`, the program's name first (`run_cli`'s argv). An argument
// that is not UTF-8 text (lone surrogates, as Python decodes such bytes)
// comes through as its bytes, for the command line to refuse.
bool to_text_list(PyObject* obj, const char* name, std::vector<std::string>& out);

// The same for a parameter whose default is None: a missing argument or None
// leaves `out` empty.
template <typename T, bool (*Convert)(PyObject*, const char*, T&)>
bool to_optional(PyObject* obj, const char* name, std::optional<T>& out) {
  if (obj == nullptr || obj == Py_None) return true;
  T value{};
  if (!Convert(obj, name, value)) return false;
  out = std::move(value);
  return true;
}

// Adds "while processing '<name>'" to the pending exception.
void add_processing_note(const char* name);

// A double rounded to the nearest 32-bit float, out-of-range values going to
// infinity as IEEE rounding does.
float round_to_f32(double d);

// New Python objects from C++ values (null with MemoryError on failure).
PyObject* str_from(std::string_view text);
PyObject* bytes_from(std::string_view bytes);
PyObject* int_from(uint64_t n);

// `text` between double quotes, with quotes, backslashes and control
// characters escaped by a backslash, as the reprs show names and keys.
std::string quoted(std::string_view text);

}  // namespace zelvane::python
