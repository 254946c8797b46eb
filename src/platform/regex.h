// Regular expressions by RE2, behind an engine whose code sits in a shared
// object of its own that is loaded on the first use: most commands never match
// a pattern, and RE2 brings the shared C++ runtime with it, which costs every
// start of the command more than all the rest it loads. Any thread; the first
// callers share one load. Compiled patterns and sets are read-only values that
// several threads may search at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>
#include <re2/set.h>

#include "zelvane/result.h"

namespace zelvane::platform {

// What one pass of a pattern set over a text found.
enum class SetMatch { kSome, kNone, kFailed };

// The operations on patterns. Every pattern is compiled with the engine's
// default options, its errors kept in the value instead of being logged.
// Callers read a compiled pattern's ok(), error() and pattern() themselves
// (inline in RE2's header); everything else goes through the engine.
class RegexEngine {
 public:
  virtual ~RegexEngine() = default;

  // `pattern` compiled; never null, check ok().
  virtual std::shared_ptr<const re2::RE2> compile(std::string_view pattern) const = 0;
  // Why `pattern` does not parse (RE2's text), or nothing when it does. Only
  // parses: costs far less than a compile.
  virtual std::optional<std::string> syntax_error(std::string_view pattern) const = 0;
  // Whether `pattern` matches anywhere in `text`.
  virtual bool found(const re2::RE2& pattern, std::string_view text) const = 0;
  // The first match in `text` that starts at or after `from`: groups[0] the
  // whole match, groups[i] capture group i (a null data() for a group that
  // took no part), as many as `groups` holds.
  virtual bool match(const re2::RE2& pattern, std::string_view text, size_t from,
                     std::span<std::string_view> groups) const = 0;
  // `patterns` as one set searched unanchored, pattern i as index i; null
  // when one of them does not parse or the set does not compile.
  virtual std::shared_ptr<const re2::RE2::Set> compile_set(std::span<const std::string_view> patterns) const = 0;
  // One pass of `set` over `text`; `matched`, when given, receives the
  // indices of the patterns found. kFailed when the set cannot tell (RE2 ran
  // out of memory).
  virtual SetMatch match_set(const re2::RE2::Set& set, std::string_view text, std::vector<int>* matched) const = 0;
};

// The shared object's one entry point: a plain C function of this name that
// returns the engine, which lives as long as the process.
inline constexpr char kRegexEngineEntry[] = "zelvane_regex_engine";
using RegexEngineEntry = const RegexEngine* (*)();

// The engine. A program that links the engine's code in (the tests, the
// benchmarks) uses that; the Python module loads the shared object that its
// package holds beside it (ZELVANE_REGEX_ENGINE_FILE, relative to the
// module's own folder), by that absolute path only. Ends the process when
// the engine cannot be loaded, as no pattern could be trusted then.
const RegexEngine& regex_engine();

// Loads the engine from the shared object at `path`, or the loader's text of
// why it cannot. Loading the same file again gives the same engine.
Result<const RegexEngine*, std::string> load_regex_engine(const std::string& path);

}  // namespace zelvane::platform
