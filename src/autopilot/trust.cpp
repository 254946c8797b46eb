// The record of repositories whose autopilot check may run; see trust.h.
#include "autopilot/trust.h"

#include "base/hex.h"
#include "json/text.h"
#include "json/value.h"
#include "persist/autopilot_file.h"
#include "persist/datadir.h"
#include "platform/replace_file.h"
#include "platform/sha256.h"

namespace zelvane::autopilot {
namespace {

constexpr size_t kMaxTrustFileBytes = 1 << 20;

std::string check_hash(std::string_view check) { return hex_text(platform::sha256(check)); }

// The root as the record keys it: absolute, without "." or "..", links
// resolved where it exists.
std::string root_key(const std::filesystem::path& root) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(root, ec);
  return (ec ? root : canonical).native();
}

// The record as it stands; an empty one when it is missing or unreadable.
ordered_json read_record(const std::filesystem::path& data_dir, platform::Env& env) {
  auto file = platform::read_regular_file(env, data_dir / kTrustFileName, kMaxTrustFileBytes, platform::kNoFollow);
  if (!file) return ordered_json::object();
  auto parsed = parse_json_text(file->bytes);
  if (!parsed || !parsed->is_object()) return ordered_json::object();
  return std::move(*parsed);
}

}  // namespace

Status<std::string> trust_autopilot_check(const std::filesystem::path& root, platform::Env& env) {
  auto loaded = load_autopilot_file(env, root);
  if (!loaded) return Err(std::move(loaded).error());
  if (!*loaded) return Err(root.native() + " has no " + std::string(kAutopilotFileName));
  auto data_dir = persist::resolve_data_dir(machine_policy(), env);
  if (!data_dir) return Err(persist::data_dir_error_text(data_dir.error()));
  if (auto made = platform::create_dirs(env, data_dir->path, 0700); !made) {
    return Err("cannot create " + data_dir->path.native() + ": " + made.error().message);
  }
  ordered_json record = read_record(data_dir->path, env);
  record[root_key(root)] = check_hash((*loaded)->shape.fork.check.value_or(""));
  platform::ReplaceOptions options;
  options.mode = 0600;
  options.keep_existing_mode = false;
  options.follow_links = false;
  const auto path = data_dir->path / kTrustFileName;
  if (auto written = platform::replace_file(env, path, record.dump(2) + "\n", options); !written) {
    return Err("cannot write " + path.native() + ": " + written.error().cause.message);
  }
  return {};
}

std::optional<std::string> untrusted_check_reason(const std::filesystem::path& data_dir,
                                                  const std::filesystem::path& root, std::string_view check,
                                                  platform::Env& env) {
  const ordered_json record = read_record(data_dir, env);
  const auto it = record.find(root_key(root));
  if (it == record.end() || !it->is_string()) {
    return "its check did not run: autopilot was not switched on for this repository by this user (`zelvane "
           "autopilot on` there lets it run)";
  }
  if (it->get<std::string>() != check_hash(check)) {
    return "its check did not run: the check in " + std::string(kAutopilotFileName) +
           " changed since autopilot was switched on here (`zelvane autopilot on` again lets the new one run)";
  }
  return std::nullopt;
}

}  // namespace zelvane::autopilot
