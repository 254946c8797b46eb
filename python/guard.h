// The entry guard of the `_zelvane` module: every function, method, getter,
// `__repr__` and constructor that the interpreter calls runs its body through
// one of these stubs, so that no C++ exception ever reaches the interpreter.
// Called with the interpreter lock held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <new>

namespace zelvane::python {

// Turns the exception being handled into the pending Python exception: an
// allocation failure into MemoryError, anything else into RuntimeError.
inline void set_internal_failure() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_Format(PyExc_RuntimeError, "zelvane: internal error: %s", e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "zelvane: internal error");
  }
}

// Stubs, one per calling shape. A body returns a new reference, or null with
// the Python exception set; an escaping C++ exception becomes one.
template <PyObject* (*Body)(PyObject*, PyObject*, PyObject*)>
PyObject* guard_call(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  try {
    return Body(self, args, kwargs);
  } catch (...) {
    set_internal_failure();
    return nullptr;
  }
}

template <PyObject* (*Body)(PyObject*)>
PyObject* guard_noargs(PyObject* self, PyObject*) noexcept {
  try {
    return Body(self);
  } catch (...) {
    set_internal_failure();
    return nullptr;
  }
}

template <PyObject* (*Body)(PyObject*)>
PyObject* guard_getter(PyObject* self, void*) noexcept {
  try {
    return Body(self);
  } catch (...) {
    set_internal_failure();
    return nullptr;
  }
}

template <PyObject* (*Body)(PyObject*)>
PyObject* guard_repr(PyObject* self) noexcept {
  try {
    return Body(self);
  } catch (...) {
    set_internal_failure();
    return nullptr;
  }
}

template <PyObject* (*Body)(PyTypeObject*, PyObject*, PyObject*)>
PyObject* guard_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  try {
    return Body(type, args, kwargs);
  } catch (...) {
    set_internal_failure();
    return nullptr;
  }
}

// Casts a stub to the generic pointer type that method tables hold.
template <typename F>
inline PyCFunction as_cfunction(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

// An owned reference, released when it goes out of scope.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* p) : p_(p) {}  // takes over the reference
  ~Ref() { Py_XDECREF(p_); }
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      Py_XDECREF(p_);
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;

  PyObject* get() const { return p_; }
  PyObject* release() {
    PyObject* p = p_;
    p_ = nullptr;
    return p;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

}  // namespace zelvane::python
