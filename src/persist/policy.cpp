// Combining the policy documents and the texts that explain the result.
// Reading the files lives in policy_load.cpp.
#include "persist/policy.h"

#include <algorithm>

namespace zelvane {
namespace {

// Merges an optional extra document and an optional machine document into one MachinePolicy, then
// answers queries and builds messages and JSON from it. Only features that are off are stored,
// each with the file that decided it, so a feature missing from the list is allowed. The functions
// that take a PolicyOutcome also cover a failed load, which counts as everything off and supplies
// its own refusal text. No state is kept between calls.
struct FeatureNames {
  std::string_view key;
  std::string_view display;
};

// Rows must follow the numbering of PolicyFeature, since names() indexes by enum value. A row left
// out would still compile and leave the last feature with empty names.
constexpr std::array<FeatureNames, kPolicyFeatureCount> kFeatures = {{
    {"brain", "the Brain"},
    {"race", "race"},
    {"autopilot", "autopilot"},
    {"maintenance_tasks", "maintenance tasks"},
    {"sampling", "sampling"},
    {"secret_overrides", "secret overrides"},
}};

const FeatureNames& names(PolicyFeature feature) { return kFeatures[static_cast<size_t>(feature)]; }

// Nothing means the feature is allowed, whether no document mentioned it or the deciding one set
// it to true.
std::optional<PolicySource> source_of(const MachinePolicy& policy, PolicyFeature feature) {
  for (const auto& [f, source] : policy.switched_off) {
    if (f == feature) return source;
  }
  return std::nullopt;
}

void apply(MachinePolicy& policy, const PolicyDocument& document, PolicySource source) {
  for (size_t i = 0; i < kPolicyFeatureCount; ++i) {
    const auto value = document.switches[i];
    // An absent switch leaves standing what an earlier document decided.
    if (!value) continue;
    const auto feature = static_cast<PolicyFeature>(i);
    // Erasing first keeps one pair per feature and lets an explicit true undo an earlier false. If
    // the extra file says race = false and the machine file race = true, the pair goes and race is
    // allowed; if both say false, the new pair names the machine file.
    std::erase_if(policy.switched_off, [&](const auto& pair) { return pair.first == feature; });
    if (!*value) policy.switched_off.emplace_back(feature, source);
  }
  if (document.data_dir) policy.data_dir = std::filesystem::path(*document.data_dir);
}

}  // namespace

std::string_view policy_feature_key(PolicyFeature feature) { return names(feature).key; }

std::string_view policy_feature_display_name(PolicyFeature feature) { return names(feature).display; }

std::string_view policy_feature_verb(PolicyFeature feature) {
  return names(feature).display.ends_with('s') ? "are" : "is";
}

bool MachinePolicy::allows(PolicyFeature feature) const { return !source_of(*this, feature).has_value(); }

MachinePolicy combine_policy_documents(const std::optional<std::filesystem::path>& machine_location,
                                       const std::optional<PolicyDocument>& machine,
                                       const std::optional<std::filesystem::path>& extra_path,
                                       const std::optional<PolicyDocument>& extra) {
  MachinePolicy policy;
  // Set even when no file was found there, so presence needs its own flag.
  policy.machine_file = machine_location;
  policy.machine_file_present = machine.has_value();
  if (extra) {
    policy.extra_file = extra_path;
    apply(policy, *extra, PolicySource::ExtraFile);
  }
  if (machine) apply(policy, *machine, PolicySource::MachineFile);
  // A replaced pair moves to the end: with race and sampling off in the extra file and race off
  // again in the machine file, the list reads sampling, race until this sort.
  std::stable_sort(policy.switched_off.begin(), policy.switched_off.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return policy;
}

std::string policy_error_text(const PolicyError& error) {
  return "the policy file " + error.file + " could not be read: " + error.message +
         "\nZelvane stops rather than run with a machine-wide rule it cannot understand. An administrator would "
         "fix that file; `zelvane doctor` reports it in the meantime.";
}

std::string policy_effects_text(const MachinePolicy& policy, PolicyFeature feature) {
  // Nothing here checks that the feature is off: for an allowed one the source falls back to the
  // machine file and the sentence still says switched off, so ask allows() first.
  const auto source = source_of(policy, feature).value_or(PolicySource::MachineFile);
  const auto& file = source == PolicySource::ExtraFile ? policy.extra_file : policy.machine_file;
  std::string name(policy_feature_display_name(feature));
  // The display names are ASCII, so upper-casing the first byte is enough.
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name + " " + std::string(policy_feature_verb(feature)) + " switched off by the machine policy at " +
         (file ? file->native() : std::string("the policy")) +
         ". Nothing on the command line, in the environment or in a project can turn it back on; an "
         "administrator would change that file.";
}

bool policy_allows(const PolicyOutcome& policy, PolicyFeature feature) {
  // The outcome holds a policy pointer only on success, so ok() must be tested before it is
  // followed.
  return policy.ok() && (*policy)->allows(feature);
}

std::string policy_refusal_text(const PolicyOutcome& policy, PolicyFeature feature) {
  if (!policy) return policy_error_text(policy.error());
  return policy_effects_text(**policy, feature);
}

std::string policy_status_line(const MachinePolicy& policy) {
  if (!policy.machine_file_present && !policy.extra_file) return "none";
  std::string line;
  const auto add = [&](const std::string& phrase) {
    if (!line.empty()) line += ", ";
    line += phrase;
  };
  for (const auto& [feature, source] : policy.switched_off) {
    add(std::string(policy_feature_display_name(feature)) + " off");
  }
  if (policy.data_dir) add("data directory pinned to " + policy.data_dir->native());
  // Reached when a file was found but no feature ended up off and no directory is pinned, for
  // example when its switches are all true.
  if (line.empty()) return "a policy file is present and switches nothing off";
  return line;
}

nlohmann::ordered_json policy_report_json(const MachinePolicy& policy) {
  const auto path_or_null = [](const std::optional<std::filesystem::path>& path) {
    return path ? nlohmann::ordered_json(path->native()) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json report = nlohmann::ordered_json::object();
  report["machine_file"] = path_or_null(policy.machine_file);
  report["machine_file_present"] = policy.machine_file_present;
  report["extra_file"] = path_or_null(policy.extra_file);
  report["in_force"] = policy.extra_file ? true : policy.machine_file_present;
  nlohmann::ordered_json allows = nlohmann::ordered_json::object();
  // Lists allowed features too, in enum order, which ordered_json preserves.
  for (size_t i = 0; i < kPolicyFeatureCount; ++i) {
    const auto feature = static_cast<PolicyFeature>(i);
    allows[std::string(policy_feature_key(feature))] = policy.allows(feature);
  }
  report["allows"] = std::move(allows);
  report["data_dir"] = path_or_null(policy.data_dir);
  return report;
}

}  // namespace zelvane
