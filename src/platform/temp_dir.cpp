// Throwaway directories; see temp_dir.h.
#include "platform/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace zelvane::platform {

OsResult<std::filesystem::path> make_temp_dir(std::string_view prefix, Env& env) {
  std::optional<std::string> base = env.get_var("TMPDIR");
  if (!base || base->empty()) base = "/tmp";
  std::string pattern = (std::filesystem::path(*base) / (std::string(prefix) + "XXXXXX")).native();
  if (::mkdtemp(pattern.data()) == nullptr) return Err(OsError::from_errno(errno));
  return std::filesystem::path(pattern);
}

OsStatus remove_tree(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return Err(OsError{error.value(), error.message()});
  return {};
}

}  // namespace zelvane::platform
