// The `_zelvane` module: its definition and exec step, and the module
// functions `run_cli` and `version`. The interpreter calls in with its lock
// held; `run_cli` releases the lock for the whole run of the command.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <vector>

#include "base/version.h"
#include "convert.h"
#include "database.h"
#include "guard.h"
#include "results.h"
#include "run.h"

namespace zelvane::python {
namespace {

PyObject* run_cli_body(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"argv", nullptr};
  PyObject* argv_obj = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:run_cli", const_cast<char**>(keywords), &argv_obj))
    return nullptr;
  std::vector<std::string> argv;
  if (!to_text_list(argv_obj, "argv", argv)) return nullptr;

  // From here on the command owns its arguments and touches no Python object.
  int32_t status = 1;
  PyThreadState* saved = PyEval_SaveThread();
  try {
    status = run_cli_main(std::move(argv));
  } catch (...) {
    PyEval_RestoreThread(saved);
    throw;  // the guard turns it into a Python exception, lock held
  }
  PyEval_RestoreThread(saved);
  return PyLong_FromLong(status);
}

PyObject* version_body(PyObject*) { return PyUnicode_FromString(kZelvaneVersion); }

PyMethodDef run_cli_def = {
    "run_cli", as_cfunction(guard_call<run_cli_body>), METH_VARARGS | METH_KEYWORDS,
    "run_cli(argv)\n--\n\n"
    "Run the `zelvane` command, and return its exit status.\n"
    "\n"
    "This is the command the wheel puts on the path. It is the binary's code,\n"
    "not a reimplementation of it: one command surface, however Zelvane was\n"
    "installed."};

PyMethodDef version_def = {"version", as_cfunction(guard_noargs<version_body>), METH_NOARGS,
                           "version()\n--\n\nThe version of the Zelvane this wheel carries."};

// Appends `name` to the module's `__all__` (made on the first call), then
// sets the attribute. Takes over the reference to `value`.
int add_exported(PyObject* module, const char* name, PyObject* value) {
  Ref owned(value);
  if (!owned) return -1;
  Ref all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all = Ref(PyList_New(0));
    if (!all || PyModule_AddObjectRef(module, "__all__", all.get()) < 0) return -1;
  }
  Ref name_obj(PyUnicode_FromString(name));
  if (!name_obj || PyList_Append(all.get(), name_obj.get()) < 0) return -1;
  return PyModule_AddObjectRef(module, name, owned.get());
}

PyObject* new_ref(PyTypeObject* type) {
  PyObject* obj = reinterpret_cast<PyObject*>(type);
  Py_XINCREF(obj);
  return obj;
}

int exec_module(PyObject* module) noexcept {
  try {
    if (!PyModule_Check(module)) {
      PyErr_SetString(PyExc_TypeError, "expected a module object");
      return -1;
    }
    Ref module_name(PyUnicode_FromString("_zelvane"));
    if (!module_name) return -1;
    if (add_exported(module, "Database", new_ref(database_type())) < 0 ||
        add_exported(module, "Entry", new_ref(entry_type())) < 0 ||
        add_exported(module, "Hit", new_ref(hit_type())) < 0 ||
        add_exported(module, "Commit", new_ref(commit_type())) < 0 ||
        add_exported(module, "Merge", new_ref(merge_type())) < 0 ||
        add_exported(module, "run_cli", PyCFunction_NewEx(&run_cli_def, module, module_name.get())) < 0 ||
        add_exported(module, "version", PyCFunction_NewEx(&version_def, module, module_name.get())) < 0 ||
        add_exported(module, "__version__", PyUnicode_FromString(kZelvaneVersion)) < 0)
      return -1;
    return 0;
  } catch (...) {
    set_internal_failure();
    return -1;
  }
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_zelvane",    // m_name
    "",            // m_doc
    0,             // m_size: no per-module state
    nullptr,       // m_methods: the exec step adds the functions
    module_slots,  // m_slots
    nullptr,       // m_traverse
    nullptr,       // m_clear
    nullptr,       // m_free
};

}  // namespace
}  // namespace zelvane::python

PyMODINIT_FUNC PyInit__zelvane(void) { return PyModuleDef_Init(&zelvane::python::module_def); }
