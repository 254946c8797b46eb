// The machine policy: the features an administrator switched off for every
// user of this machine, and the data directory the policy pins, read once per
// process from /etc/zelvane/policy.toml and the file named by
// ZELVANE_POLICY_FILE. machine_policy() may be called from any thread; the
// other functions are pure apart from the file reads they name.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "zelvane/result.h"

namespace zelvane {

// The features a policy can switch off, by index.
enum class PolicyFeature : uint8_t { Brain = 0, Race, Autopilot, MaintenanceTasks, Sampling, SecretOverrides };
inline constexpr size_t kPolicyFeatureCount = 6;

std::string_view policy_feature_key(PolicyFeature feature);           // "brain", ..., "secret_overrides"
std::string_view policy_feature_display_name(PolicyFeature feature);  // "the Brain", ..., "secret overrides"
// "are" when the display name ends with the letter s, else "is".
std::string_view policy_feature_verb(PolicyFeature feature);

// Which file a setting came from.
enum class PolicySource : uint8_t { MachineFile = 0, ExtraFile = 1 };

// What one policy file says: each switch is absent, false or true.
struct PolicyDocument {
  std::array<std::optional<bool>, kPolicyFeatureCount> switches;
  std::optional<std::string> data_dir;
};

// The combined policy. Invariant: at most one pair per feature in
// switched_off, sorted by feature index.
struct MachinePolicy {
  std::vector<std::pair<PolicyFeature, PolicySource>> switched_off;
  std::optional<std::filesystem::path> machine_file;  // where the machine-wide file is looked for
  std::optional<std::filesystem::path> extra_file;    // the extra file, when named and present
  std::optional<std::filesystem::path> data_dir;      // the pinned data directory
  bool machine_file_present = false;

  bool allows(PolicyFeature feature) const;
};

// A policy file that exists but could not be read or parsed.
struct PolicyError {
  std::string file;     // the file's path as shown
  std::string message;  // the system's or the TOML reader's message
};

// The process-wide policy, or its failure; the pointee lives for the whole
// process.
using PolicyOutcome = Result<const MachinePolicy*, PolicyError>;

// Locates, reads, parses and combines the policy files. `config_dir` is the
// machine-wide configuration directory ("/etc" on this system); without one
// there is no machine-wide file.
Result<MachinePolicy, PolicyError> load_machine_policy(const std::optional<std::string>& config_dir,
                                                       platform::Env& env);

// The file's text; nothing when the file does not exist.
Result<std::optional<std::string>, PolicyError> read_policy_file(const std::filesystem::path& path,
                                                                 platform::Env& env);

// The document that the text of the file at `path` holds.
Result<PolicyDocument, PolicyError> parse_policy_file(const std::filesystem::path& path, std::string_view text);

// Applies the extra document, then the machine document (whose explicit
// values therefore win).
MachinePolicy combine_policy_documents(const std::optional<std::filesystem::path>& machine_location,
                                       const std::optional<PolicyDocument>& machine,
                                       const std::optional<std::filesystem::path>& extra_path,
                                       const std::optional<PolicyDocument>& extra);

// Loaded on the first call, from /etc and the process environment, and kept
// for the life of the process; concurrent first callers wait for the one load.
PolicyOutcome machine_policy();

std::string policy_error_text(const PolicyError& error);
std::string policy_effects_text(const MachinePolicy& policy, PolicyFeature feature);

// The switches under a policy outcome: a policy that could not be read
// switches everything off, and its refusal text is the load failure's.
bool policy_allows(const PolicyOutcome& policy, PolicyFeature feature);
std::string policy_refusal_text(const PolicyOutcome& policy, PolicyFeature feature);
std::string policy_status_line(const MachinePolicy& policy);
nlohmann::ordered_json policy_report_json(const MachinePolicy& policy);

}  // namespace zelvane
