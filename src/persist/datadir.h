// Which data directory a command uses when none is named, or whether the one
// it names may be used: the machine policy's pin, ZELVANE_DATA_DIR, the
// project's own .zelvane, else the per-user directory. An existing directory
// of another user, or one that group or others may write to, is refused
// (unless the policy pins it).
// Reads the environment and the directory's mode afresh on every call and
// creates nothing; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "persist/policy.h"
#include "platform/env.h"
#include "zelvane/result.h"

namespace zelvane::persist {

// Where a data directory came from, in order of precedence.
enum class DataDirSource { Policy, Environment, Project, PerUser };

std::string_view data_dir_source_word(DataDirSource source);    // "policy", "environment", "project", "per-user"
std::string_view data_dir_source_phrase(DataDirSource source);  // "pinned by the machine policy", ...

// A resolved directory: taken over unchanged or built by joining; never made
// absolute, and a directory that does not exist yet is not an error.
struct DataDir {
  std::filesystem::path path;
  DataDirSource source = DataDirSource::PerUser;
};

struct DataDirError {
  enum class Kind {
    CannotResolve,     // no variable gives a base for the per-user directory
    EmptyVariable,     // ZELVANE_DATA_DIR is set to the empty text
    PerUserForbidden,  // `dir`: the per-user directory that would have been used
    PinConflict,       // `pinned` and `requested`: the two paths as shown
    Policy,            // `policy`: the machine policy failed to load
    WritableByOthers,  // `dir` and its `mode`: group or others may write to it
    OtherOwner,        // `dir`, its `owner` and whether this user can `enter` it
  };
  Kind kind = Kind::CannotResolve;
  std::filesystem::path dir;
  std::string pinned;
  std::string requested;
  PolicyError policy;
  unsigned mode = 0;
  std::string owner;   // the owning user's name
  bool enter = false;  // this user may look inside the directory
};

using DataDirResult = Result<DataDir, DataDirError>;

// The directory to use when none is named on the command line, under the
// given policy outcome and environment.
DataDirResult resolve_data_dir(const PolicyOutcome& policy, platform::Env& env);

// The directory for a command whose --data-dir holds `requested` (nothing
// when the option was not given).
DataDirResult check_data_dir_pin(const std::optional<std::filesystem::path>& requested, const PolicyOutcome& policy,
                                 platform::Env& env);

// The same under the process's machine policy and environment.
inline DataDirResult resolve_data_dir() { return resolve_data_dir(machine_policy(), platform::Env::system()); }
inline DataDirResult check_data_dir_pin(const std::optional<std::filesystem::path>& requested) {
  return check_data_dir_pin(requested, machine_policy(), platform::Env::system());
}

std::string data_dir_error_text(const DataDirError& error);

// True when the two paths name the same place component by component:
// doubled separators and a trailing separator make no difference, names must
// match exactly.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace zelvane::persist
