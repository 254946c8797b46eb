// A library of the system's opened on first use, for code of this layer
// that binds a few C entry points by name instead of linking the library:
// loading it would cost every start of the command. Without the library no
// answer could be trusted, so a library or entry point that is missing ends
// the process with "zelvane: cannot use <what>: <why>".
#pragma once

#include <dlfcn.h>

#include <type_traits>

namespace zelvane::platform {

// Prints "zelvane: cannot use `what`: `why`" to standard error and aborts.
[[noreturn]] void cannot_use(const char* what, const char* why);

// The library `file`, found by the loader's search of the system's folders,
// opened with dlopen's `mode`; ends the process with the loader's text when
// it cannot be opened.
void* open_system_library(const char* file, int mode, const char* what);

// `entry` bound to the symbol `name` of `library`; ends the process, naming
// the symbol, when the library has none.
template <typename Entry>
void bind_entry(void* library, Entry& entry, const char* name, const char* what) {
  entry = reinterpret_cast<Entry>(dlsym(library, name));
  if (entry == nullptr) cannot_use(what, name);
}

}  // namespace zelvane::platform
