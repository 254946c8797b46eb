// Finding and reading the policy files, and the process-wide policy.
#include "persist/policy.h"
#include "platform/paths.h"
#include "records/policy_file.h"
#include "toml/read_error.h"

namespace zelvane {
namespace {

// Finds, reads and parses up to two policy files, then hands their documents to
// combine_policy_documents. For each file, load_document chains read_policy_file,
// parse_policy_file and the check of the pinned directory. A missing file simply yields no
// document, while a file that exists but fails at a step ends the whole load with an error naming
// it. machine_policy() runs this once and keeps the outcome.
constexpr const char* kExtraPolicyVariable = "ZELVANE_POLICY_FILE";

PolicyDocument document_of(const toml::policy::File& file) {
  PolicyDocument doc;
  // The order must match PolicyFeature, because apply() turns each index back into a feature; a
  // swapped pair would switch the wrong one.
  doc.switches = {file.brain, file.race, file.autopilot, file.maintenance_tasks, file.sampling,
                  file.secret_overrides};
  doc.data_dir = file.data_dir;
  return doc;
}

// Reads and parses one file; nothing when it does not exist.
Result<std::optional<PolicyDocument>, PolicyError> load_document(const std::filesystem::path& path,
                                                                 platform::Env& env) {
  auto text = read_policy_file(path, env);
  if (!text) return Err(std::move(text).error());
  if (!*text) return std::optional<PolicyDocument>();
  auto doc = parse_policy_file(path, **text);
  if (!doc) return Err(std::move(doc).error());
  // The pinned directory is checked where it is read: an empty one would
  // mean the working directory of whoever runs a command.
  if (auto& dir = doc->data_dir) {
    if (dir->empty()) return Err(PolicyError{path.native(), "`data_dir` is empty; name a directory, or leave it out"});
    if (std::filesystem::path(*dir).is_relative()) {
      // A relative directory is fixed against the working directory at load time, so a later
      // change of directory cannot move it: "../data" read in /srv/app becomes /srv/data. The
      // normalising is lexical and follows no links.
      auto cwd = env.current_dir();
      if (!cwd) return Err(PolicyError{path.native(), "cannot read the working directory: " + cwd.error().message});
      *dir = (*cwd / *dir).lexically_normal().native();
    }
  }
  return std::optional<PolicyDocument>(std::move(*doc));
}

}  // namespace

Result<std::optional<std::string>, PolicyError> read_policy_file(const std::filesystem::path& path,
                                                                 platform::Env& env) {
  auto text = platform::read_text_file(env, path);
  if (text) return std::optional<std::string>(std::move(*text));
  // Only a missing file counts as no policy; other read failures, such as denied permission, are
  // errors, so an unreadable policy is not taken for an absent one.
  if (text.error().not_found()) return std::optional<std::string>();
  return Err(PolicyError{path.native(), text.error().message});
}

Result<PolicyDocument, PolicyError> parse_policy_file(const std::filesystem::path& path, std::string_view text) {
  auto file = toml::read_policy_text(text);
  if (!file) return Err(PolicyError{path.native(), toml::render_toml_error(file.error())});
  return document_of(*file);
}

Result<MachinePolicy, PolicyError> load_machine_policy(const std::optional<std::string>& config_dir,
                                                       platform::Env& env) {
  std::optional<std::filesystem::path> machine_location;
  if (config_dir) {
    // Trailing slashes are dropped before joining: "/etc/" and "/etc" both give
    // /etc/zelvane/policy.toml.
    std::string dir = *config_dir;
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    machine_location = dir + "/zelvane/policy.toml";
  }

  std::optional<PolicyDocument> machine;
  if (machine_location) {
    auto loaded = load_document(*machine_location, env);
    if (!loaded) return Err(std::move(loaded).error());
    machine = std::move(*loaded);
  }

  std::optional<std::filesystem::path> extra_path;
  std::optional<PolicyDocument> extra;
  if (auto named = platform::env_text(env, kExtraPolicyVariable)) {
    auto loaded = load_document(*named, env);
    if (!loaded) return Err(std::move(loaded).error());
    // A named file that does not exist is no error; extra_path then stays unset, so the policy
    // reports no extra file.
    if (*loaded) {
      extra_path = std::filesystem::path(*named);
      extra = std::move(*loaded);
    }
  }
  return combine_policy_documents(machine_location, machine, extra_path, extra);
}

PolicyOutcome machine_policy() {
  // A function-local static is initialised once, even with concurrent callers. A failure is kept
  // as well, so a corrected file takes effect only in a new process.
  static const Result<MachinePolicy, PolicyError> outcome =
      load_machine_policy(platform::machine_config_dir(), platform::Env::system());
  if (!outcome) return Err(outcome.error());
  return &outcome.value();
}

}  // namespace zelvane
