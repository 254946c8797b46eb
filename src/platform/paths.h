// Where the program keeps things on this system: the per-user data base
// directory and the machine-wide configuration directory. Safe from any
// thread; the environment is read on every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/env.h"

namespace zelvane::platform {

// The base of per-user application data: $XDG_DATA_HOME when it is an
// absolute path (the XDG rules ignore a relative one), else $HOME joined with
// ".local/share"; nothing when neither gives a value (variables read with
// env_text).
std::optional<std::filesystem::path> per_user_data_base(Env& env);

// The user's home directory: $HOME when set and not empty, else the home
// that the password database gives for this user; bytes that are not UTF-8
// replaced. Nothing when neither gives one.
std::optional<std::string> user_home_dir(Env& env);

// The login name of the user with id `uid` ("user <uid>" when the password
// database names none), bytes that are not UTF-8 replaced.
std::string user_name(uint32_t uid);

// The machine-wide configuration directory, "/etc".
std::string machine_config_dir();

}  // namespace zelvane::platform
