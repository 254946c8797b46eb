/*
 * Opens a shared library or ends the process with a message on standard error, so a caller that
 * gets a handle back need not check it.
 */
#include "platform/system_library.h"

#include <cstdio>
#include <cstdlib>

namespace zelvane::platform {

void cannot_use(const char* what, const char* why) {
  std::fprintf(stderr, "zelvane: cannot use %s: %s\n", what, why);
  std::abort();
}

void* open_system_library(const char* file, int mode, const char* what) {
  void* library = dlopen(file, mode);
  if (library == nullptr) {
    const char* why = dlerror();
    cannot_use(what, why != nullptr ? why : file);
  }
  return library;
}

}  // namespace zelvane::platform
