#include "upkeep/secret_scan.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "platform/regex.h"
#include "platform/unicode.h"
#include "records/compiled_in.h"

namespace zelvane::upkeep {

const SecretFinding* SecretError::finding() const {
  const auto* f = std::get_if<Finding>(&data_);
  return f ? &f->finding : nullptr;
}

std::string SecretError::text() const { return secret_error_text(*this); }

std::string secret_error_text(const SecretError& error) {
  struct Visitor {
    std::string operator()(const SecretError::Finding& f) const {
      const auto& x = f.finding;
      return "`" + x.field + "` looks like it holds " + x.description + " (rule `" + x.rule + "`, line " +
             std::to_string(x.line) + ", column " + std::to_string(x.column) +
             "), so nothing was stored: memory is shared with every tool on this machine and shown to people, "
             "so keep credentials out of it. If it is not a secret, write it again with allow_secret: \"" +
             x.rule + "\" (on the command line, --allow-secret " + x.rule + ").";
    }
    std::string operator()(const SecretError::UnknownRule& u) const {
      std::string ids;
      for (const auto& id : secret_rule_ids()) ids += (ids.empty() ? "" : ", ") + id;
      return "`" + u.id + "` is not a secret rule; the rules are: " + ids;
    }
    std::string operator()(const SecretError::PolicyRefused& p) const { return p.text; }
    std::string operator()(const SecretError::RulesNotLoaded& r) const {
      return "the secret rules did not load: " + r.text;
    }
  };
  return std::visit(Visitor{}, error.data());
}

std::vector<std::string> secret_rule_ids() {
  std::vector<std::string> ids;
  const auto& rules = toml::secret_rule_set();
  if (!rules.ok()) return ids;
  for (const auto& r : *rules) ids.push_back(r.id);
  return ids;
}

bool looks_random(std::string_view value) {
  std::vector<char32_t> chars;
  for (size_t at = 0; at < value.size();) chars.push_back(platform::next_code_point(value, at));
  if (chars.size() < 16) return false;
  bool lower = false, upper = false, digit = false, other = false;
  for (char32_t c : chars) {
    if (c >= 'a' && c <= 'z') lower = true;
    else if (c >= 'A' && c <= 'Z') upper = true;
    else if (c >= '0' && c <= '9') digit = true;
    else other = true;
  }
  std::sort(chars.begin(), chars.end());
  const auto distinct = std::unique(chars.begin(), chars.end()) - chars.begin();
  return int(lower) + int(upper) + int(digit) + int(other) >= 3 && distinct >= 10;
}

std::pair<uint64_t, uint64_t> line_and_column(std::string_view text, size_t at) {
  const std::string_view before = text.substr(0, at);
  const uint64_t line = 1 + static_cast<uint64_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  return {line, 1 + platform::code_point_count(before.substr(line_start))};
}

namespace {

// From this size on, one pass of all the rules as a set picks the rules that
// match anywhere before they search one by one; below it each rule searches
// the text itself, which costs less than building the set.
constexpr size_t kSetPassBytes = 4096;
// Once a process has scanned this many texts (a script, a server), building
// the set pays: a shorter text that no rule matches anywhere is then passed
// by one pass of the set alone.
constexpr size_t kSetAfterTexts = 64;

// All the compiled-in rules as one set, built once, on first need. Null when
// the set does not build (every rule then searches).
const re2::RE2::Set* rule_set() {
  static const std::shared_ptr<const re2::RE2::Set> set = []() -> std::shared_ptr<const re2::RE2::Set> {
    const auto& rules = toml::secret_rule_set();
    if (!rules.ok() || rules->empty()) return nullptr;
    std::vector<std::string_view> patterns;
    for (const auto& rule : *rules) patterns.push_back(rule.pattern->text());
    return platform::regex_engine().compile_set(patterns);
  }();
  return set.get();
}

// Narrows `search` (by rule index) to the rules the set finds anywhere in the
// text; leaves it when the set cannot tell.
void narrow_by_set(const std::vector<toml::SecretRule>& rules, std::string_view text, std::vector<bool>& search) {
  const re2::RE2::Set* set = rule_set();
  if (set == nullptr) return;
  std::vector<int> matched;
  if (platform::regex_engine().match_set(*set, text, &matched) == platform::SetMatch::kFailed) return;
  std::vector<bool> found(rules.size(), false);
  for (int i : matched)
    if (i >= 0 && static_cast<size_t>(i) < rules.size()) found[static_cast<size_t>(i)] = true;
  for (size_t r = 0; r < rules.size(); ++r) search[r] = search[r] && found[r];
}

// Whether the set tells for sure that no rule matches anywhere in the text.
bool set_finds_nothing(std::string_view text) {
  static std::atomic<size_t> scanned{0};
  if (scanned.load(std::memory_order_relaxed) < kSetAfterTexts) {
    scanned.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  const re2::RE2::Set* set = rule_set();
  if (set == nullptr) return false;
  return platform::regex_engine().match_set(*set, text, nullptr) == platform::SetMatch::kNone;
}

}  // namespace

Status<SecretError> scan_for_secrets(std::string_view field, std::string_view text,
                                     std::span<const std::string> allowed) {
  const auto& rules = toml::secret_rule_set();
  if (!rules.ok()) return Err(SecretError(SecretError::RulesNotLoaded{rules.error()}));
  // The set is made of the same patterns with the same options and does not
  // build when one of them does not parse, so no rule's failure is passed
  // over here.
  if (text.size() < kSetPassBytes && set_finds_nothing(text)) return {};
  const auto is_allowed = [&](const toml::SecretRule& rule) {
    return std::find(allowed.begin(), allowed.end(), rule.id) != allowed.end();
  };
  // A rule searches only texts long enough to hold one of its matches.
  std::vector<bool> search(rules->size());
  size_t searching = 0;
  for (size_t r = 0; r < rules->size(); ++r) {
    const auto& rule = (*rules)[r];
    search[r] = !is_allowed(rule) && text.size() >= rule.min_bytes;
    searching += search[r] ? 1 : 0;
  }
  if (searching == 0) return {};
  if (searching > 1 && text.size() >= kSetPassBytes) narrow_by_set(*rules, text, search);
  for (size_t r = 0; r < rules->size(); ++r) {
    const auto& rule = (*rules)[r];
    if (!search[r]) continue;
    const re2::RE2& pattern = rule.pattern->get();
    if (!pattern.ok())
      return Err(SecretError(SecretError::RulesNotLoaded{"rule `" + rule.id + "`: " + pattern.error()}));
    std::optional<size_t> position;
    const platform::RegexEngine& engine = platform::regex_engine();
    if (!rule.value_group) {
      std::string_view match[1];
      if (engine.match(pattern, text, 0, match)) position = static_cast<size_t>(match[0].data() - text.data());
    } else {
      std::string_view groups[2];
      size_t from = 0;
      while (from <= text.size() && engine.match(pattern, text, from, groups)) {
        const size_t start = static_cast<size_t>(groups[0].data() - text.data());
        const size_t end = start + groups[0].size();
        if (groups[1].data() != nullptr && looks_random(groups[1])) {
          position = static_cast<size_t>(groups[1].data() - text.data());
          break;
        }
        from = end > start ? end : end + 1;
      }
    }
    if (position) {
      auto [line, column] = line_and_column(text, *position);
      return Err(SecretError(SecretError::Finding{SecretFinding{rule.id, rule.description, std::string(field),
                                                                line, column}}));
    }
  }
  return {};
}

}  // namespace zelvane::upkeep
