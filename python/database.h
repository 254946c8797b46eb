// The `Database` class of the `_zelvane` module: one in-memory BranchStore
// (no journal sink: nothing is persisted) with a method per store operation.
// Called with the interpreter lock held; methods keep it for their whole run.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace zelvane::python {

// The type object, made once per process on first use (null with the
// exception set when that fails).
PyTypeObject* database_type();

}  // namespace zelvane::python
