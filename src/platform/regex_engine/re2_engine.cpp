// The regular expression engine (platform/regex.h) by RE2. Built into the
// shared object that the Python module loads on first use, and linked into
// the programs that carry RE2 themselves (the tests, the benchmarks).
#include <re2/re2.h>
#include <re2/set.h>

#include <iterator>
#include <vector>

#include "platform/regex.h"

namespace zelvane::platform {
namespace {

re2::StringPiece piece(std::string_view text) { return re2::StringPiece(text.data(), text.size()); }

re2::RE2::Options pattern_options() {
  re2::RE2::Options options;
  options.set_log_errors(false);
  return options;
}

class Re2Engine final : public RegexEngine {
 public:
  std::shared_ptr<const re2::RE2> compile(std::string_view pattern) const override {
    return std::make_shared<const re2::RE2>(piece(pattern), pattern_options());
  }

  std::optional<std::string> syntax_error(std::string_view pattern) const override {
    // A set parses what it is given without compiling it, with the same
    // options as a single pattern.
    re2::RE2::Set set(pattern_options(), re2::RE2::UNANCHORED);
    std::string why;
    if (set.Add(piece(pattern), &why) < 0) return why;
    return std::nullopt;
  }

  bool found(const re2::RE2& pattern, std::string_view text) const override {
    return re2::RE2::PartialMatch(piece(text), pattern);
  }

  bool match(const re2::RE2& pattern, std::string_view text, size_t from,
             std::span<std::string_view> groups) const override {
    // The callers ask for a group or two: those need no allocation.
    re2::StringPiece few[4];
    std::vector<re2::StringPiece> many;
    re2::StringPiece* found = few;
    if (groups.size() > std::size(few)) {
      many.resize(groups.size());
      found = many.data();
    }
    if (!pattern.Match(piece(text), from, text.size(), re2::RE2::UNANCHORED, found, static_cast<int>(groups.size())))
      return false;
    for (size_t i = 0; i < groups.size(); ++i) groups[i] = std::string_view(found[i].data(), found[i].size());
    return true;
  }

  std::shared_ptr<const re2::RE2::Set> compile_set(std::span<const std::string_view> patterns) const override {
    auto set = std::make_shared<re2::RE2::Set>(pattern_options(), re2::RE2::UNANCHORED);
    for (std::string_view pattern : patterns)
      if (set->Add(piece(pattern), nullptr) < 0) return nullptr;
    if (!set->Compile()) return nullptr;
    return set;
  }

  SetMatch match_set(const re2::RE2::Set& set, std::string_view text, std::vector<int>* matched) const override {
    re2::RE2::Set::ErrorInfo info{};
    if (set.Match(piece(text), matched, &info)) return SetMatch::kSome;
    return info.kind == re2::RE2::Set::kNoError ? SetMatch::kNone : SetMatch::kFailed;
  }
};

}  // namespace
}  // namespace zelvane::platform

extern "C" [[gnu::visibility("default")]] const zelvane::platform::RegexEngine* zelvane_regex_engine() {
  static const zelvane::platform::Re2Engine engine;
  return &engine;
}
