// The sidecar state file, zelvane-sidecar.json in the data directory: loading
// it once when the daemon starts and writing the shared state back through a
// temporary file and a rename when it changed. load_sidecar runs on one
// thread before serving; SidecarFile::save may be called from any thread and
// never runs two writes at once.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "records/sidecar.h"
#include "platform/env.h"
#include "persist/sidecar.h"
#include "zelvane/result.h"

namespace zelvane::daemon {

inline constexpr std::string_view kSidecarFileName = "zelvane-sidecar.json";
inline constexpr std::string_view kSidecarTempFileName = "zelvane-sidecar.json.tmp";
inline constexpr std::string_view kSetAsideSuffix = ".unreadable";

struct LoadedSidecar {
  Data data;                           // version 1; empty unless the file read
  std::optional<std::string> warning;  // printed as "zelvane: {}" by the caller
  // False when a file is there but could not be read: it is left alone and
  // nothing is ever saved over it.
  bool writable = true;
};

// Reads the sidecar file of `dir`. Never fails: a missing file is an empty
// state; a file that does not parse is renamed aside (".unreadable" added)
// and the state starts empty with a warning; a file that cannot be read at
// all (no permission, an I/O error, a directory in its place) is left where
// it is, with a warning, and the state it gives is not writable.
LoadedSidecar load_sidecar(const std::filesystem::path& dir, platform::Env& env = platform::Env::system());

// Where one state is saved. `env` must outlive this object.
class SidecarFile {
 public:
  SidecarFile(std::filesystem::path path, bool writable, platform::Env& env = platform::Env::system());
  SidecarFile(const SidecarFile&) = delete;
  SidecarFile& operator=(const SidecarFile&) = delete;

  // Writes `state` as compact JSON when it changed since the last save: the
  // text is made under the state's lock, the file written after it is
  // released (temporary file, then a rename; no forced flush). A failed
  // write marks the state changed again and gives "cannot write {}: {}".
  // Calls are serialised, so two saves never overlap.
  Status<std::string> save(SidecarState& state);

  const std::filesystem::path& path() const { return path_; }
  bool writable() const { return writable_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path temp_path_;
  bool writable_;
  platform::Env& env_;
  std::mutex save_mu_;  // held for a whole save
};

}  // namespace zelvane::daemon
