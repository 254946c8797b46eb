// Throwaway directories; see temp_dir.h.
#include "platform/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace zelvane::platform {

std::filesystem::path temp_base_dir(Env& env) {
  std::optional<std::string> base = env.get_var("TMPDIR");
  if (!base || base->empty()) base = "/tmp";
  return *base;
}

bool is_temp_dir_name(std::string_view name, std::string_view prefix) {
  // The exact length is checked first, so the loop sees just the six characters after the prefix:
  // with "job-", "job-a1B2c3" passes, while "job-a1B2c" and "job-a1B2c_" do not.
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) return false;
  for (const char c : name.substr(prefix.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

OsResult<std::filesystem::path> make_temp_dir(std::string_view prefix, Env& env) {
  std::string pattern = (temp_base_dir(env) / (std::string(prefix) + "XXXXXX")).native();
  // mkdtemp overwrites the six X's in place, so `pattern` must be a writable string and holds the
  // real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return Err(OsError::from_errno(errno));
  return std::filesystem::path(pattern);
}

OsStatus remove_tree(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  // A failure can leave the tree partly removed.
  if (error) return Err(OsError{error.value(), error.message()});
  return {};
}

}  // namespace zelvane::platform
