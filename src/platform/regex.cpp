// The regular expression engine: linked in, or loaded on first use from the
// shared object beside the module.
#include "platform/regex.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

// The engine's entry point when the program links the engine's code in. The
// reference is weak and hidden, so a program without that code (the Python
// module) sees null here and never looks the name up in the process.
extern "C" [[gnu::weak, gnu::visibility("hidden")]] const zelvane::platform::RegexEngine* zelvane_regex_engine();

namespace zelvane::platform {
namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "zelvane: cannot load the regular expression engine: %s\n", what.c_str());
  std::abort();
}

// The shared object's path: ZELVANE_REGEX_ENGINE_FILE in the folder of the
// file that holds this code (the module), which the loader gives as it opened
// it. Only an absolute path is used: a relative one would be looked up from
// wherever the process stands now.
Result<std::string, std::string> beside_this_code() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&beside_this_code), &info) == 0 || info.dli_fname == nullptr)
    return Err(std::string("the file that holds this program is unknown"));
  const std::string self = info.dli_fname;
  const size_t slash = self.rfind('/');
  if (self.empty() || self[0] != '/' || slash == std::string::npos)
    return Err("`" + self + "` is not an absolute path");
  return self.substr(0, slash + 1) + ZELVANE_REGEX_ENGINE_FILE;
}

}  // namespace

Result<const RegexEngine*, std::string> load_regex_engine(const std::string& path) {
  // Bound on first call, like the module itself: a pattern use calls few of
  // RE2's functions.
  void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    return Err(std::string(why != nullptr ? why : path + ": cannot be opened"));
  }
  auto entry = reinterpret_cast<RegexEngineEntry>(dlsym(library, kRegexEngineEntry));
  if (entry == nullptr) return Err(path + ": `" + kRegexEngineEntry + "` is missing");
  const RegexEngine* engine = entry();
  if (engine == nullptr) return Err(path + ": `" + kRegexEngineEntry + "` gave no engine");
  return engine;
}

const RegexEngine& regex_engine() {
  static const RegexEngine* engine = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    if (zelvane_regex_engine != nullptr) {
      engine = zelvane_regex_engine();
      if (engine == nullptr) fail("the linked-in engine is missing");
      return;
    }
    auto path = beside_this_code();
    if (!path.ok()) fail(path.error());
    auto loaded = load_regex_engine(*path);
    if (!loaded.ok()) fail(loaded.error());
    engine = *loaded;
  });
  return *engine;
}

}  // namespace zelvane::platform
