// Argument kinds and result conversions of the `_zelvane` module.
#include "convert.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "guard.h"

namespace zelvane::python {
namespace {

// TypeError "'<type>' object is not an instance of '<expected>'" (or "'None'
// is not an instance of '<expected>'"), with the parameter's note.
bool wrong_type(PyObject* obj, const char* expected, const char* name) {
  if (obj == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
  } else {
    Ref type_name(PyType_GetName(Py_TYPE(obj)));
    if (!type_name) {
      add_processing_note(name);
      return false;
    }
    PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", type_name.get(), expected);
  }
  add_processing_note(name);
  return false;
}

bool failed(const char* name) {
  add_processing_note(name);
  return false;
}

// True for what the interpreter counts as a sequence, and for objects
// registered as `collections.abc.Sequence`; -1 when the check itself failed.
int is_sequence(PyObject* obj) {
  if (PySequence_Check(obj)) return 1;
  static PyObject* abc_sequence = nullptr;  // kept for the process's life
  if (abc_sequence == nullptr) {
    Ref abc(PyImport_ImportModule("collections.abc"));
    if (!abc) return -1;
    abc_sequence = PyObject_GetAttrString(abc.get(), "Sequence");
    if (abc_sequence == nullptr) return -1;
  }
  return PyObject_IsInstance(obj, abc_sequence);
}

// Iterates a sequence argument, refusing `str` and non-sequences.
template <typename Each>
bool for_each_in_sequence(PyObject* obj, const char* name, Each each) {
  if (PyUnicode_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return failed(name);
  }
  int seq = is_sequence(obj);
  if (seq < 0) return failed(name);
  if (seq == 0) return wrong_type(obj, "Sequence", name);
  Ref iter(PyObject_GetIter(obj));
  if (!iter) return failed(name);
  while (true) {
    Ref item(PyIter_Next(iter.get()));
    if (!item) break;
    if (!each(item.get())) return failed(name);
  }
  if (PyErr_Occurred()) return failed(name);
  return true;
}

bool utf8_of(PyObject* str, std::string& out) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (data == nullptr) return false;
  out.assign(data, static_cast<size_t>(size));
  return true;
}

// The bytes the operating system gave for a `str` that is not UTF-8 text:
// Python hands such arguments over with each undecodable byte as a lone
// surrogate (the "surrogateescape" error handler). The command line refuses
// them with a parse error naming the argument, so they reach it as bytes.
// Clears the error that utf8_of left.
bool os_bytes_of(PyObject* str, std::string& out) {
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
  PyErr_Clear();
  for (const char* errors : {"surrogateescape", "surrogatepass"}) {
    Ref bytes(PyUnicode_AsEncodedString(str, "utf-8", errors));
    if (!bytes) {
      if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
      PyErr_Clear();
      continue;
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) return false;
    out.assign(data, static_cast<size_t>(size));
    return true;
  }
  return false;
}

}  // namespace

void add_processing_note(const char* name) {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return;
  PyErr_NormalizeException(&type, &value, &tb);
  if (value != nullptr) {
    Ref note(PyUnicode_FromFormat("while processing '%s'", name));
    Ref done(note ? PyObject_CallMethod(value, "add_note", "O", note.get()) : nullptr);
    if (!done) PyErr_Clear();  // the original exception matters more than its note
  }
  PyErr_Restore(type, value, tb);
}

float round_to_f32(double d) {
  if (std::isnan(d)) return static_cast<float>(d);
  // Halfway between FLT_MAX and 2^128: from here on IEEE rounding overflows.
  const double overflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  if (std::fabs(d) >= overflow) return std::copysign(INFINITY, static_cast<float>(d));
  if (std::fabs(d) > FLT_MAX) return std::copysign(FLT_MAX, static_cast<float>(d));
  return static_cast<float>(d);
}

bool to_text(PyObject* obj, const char* name, std::string& out) {
  if (!PyUnicode_Check(obj)) return wrong_type(obj, "str", name);
  if (!utf8_of(obj, out)) return failed(name);
  return true;
}

bool to_bytes(PyObject* obj, const char* name, std::string& out) {
  if (!PyBytes_Check(obj)) return wrong_type(obj, "bytes", name);
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(obj, &data, &size) < 0) return failed(name);
  out.assign(data, static_cast<size_t>(size));
  return true;
}

bool to_vector(PyObject* obj, const char* name, std::vector<float>& out) {
  out.clear();
  return for_each_in_sequence(obj, name, [&](PyObject* item) {
    double d = PyFloat_AsDouble(item);
    if (d == -1.0 && PyErr_Occurred()) return false;
    out.push_back(round_to_f32(d));
    return true;
  });
}

bool to_whole(PyObject* obj, const char* name, uint64_t& out) {
  Ref index(PyNumber_Index(obj));
  if (!index) return failed(name);
  unsigned long long n = PyLong_AsUnsignedLongLong(index.get());
  if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return failed(name);
  out = n;
  return true;
}

bool to_real(PyObject* obj, const char* name, float& out) {
  double d = PyFloat_AsDouble(obj);
  if (d == -1.0 && PyErr_Occurred()) return failed(name);
  out = round_to_f32(d);
  return true;
}

bool to_map(PyObject* obj, const char* name, MetaPairs& out) {
  if (!PyDict_Check(obj)) return wrong_type(obj, "dict", name);
  out.clear();
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(obj, &pos, &key, &value)) {
    std::pair<std::string, std::string> pair;
    if (!PyUnicode_Check(key)) return wrong_type(key, "str", name);
    if (!PyUnicode_Check(value)) return wrong_type(value, "str", name);
    if (!utf8_of(key, pair.first) || !utf8_of(value, pair.second)) return failed(name);
    out.push_back(std::move(pair));
  }
  // std::string orders by unsigned bytes, which is the store's key order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return true;
}

bool to_text_list(PyObject* obj, const char* name, std::vector<std::string>& out) {
  out.clear();
  return for_each_in_sequence(obj, name, [&](PyObject* item) {
    if (!PyUnicode_Check(item)) {
      Ref type_name(PyType_GetName(Py_TYPE(item)));
      if (type_name)
        PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of 'str'", type_name.get());
      return false;
    }
    std::string text;
    if (!utf8_of(item, text) && !os_bytes_of(item, text)) return false;
    out.push_back(std::move(text));
    return true;
  });
}

PyObject* str_from(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* bytes_from(std::string_view bytes) {
  return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

PyObject* int_from(uint64_t n) { return PyLong_FromUnsignedLongLong(n); }

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    unsigned code = 0;
    if (c < 0x20 || c == 0x7f) {
      code = c;
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      code = static_cast<unsigned char>(text[++i]);  // U+0080..U+009F
    } else {
      out += static_cast<char>(c);
      continue;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", code);
    out += buf;
  }
  out += '"';
  return out;
}

}  // namespace zelvane::python
