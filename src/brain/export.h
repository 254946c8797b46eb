// The Brain's static export: one view of memory (a namespace on a branch, at
// the head or as of a sequence number) as a single HTML file that opens from
// disk without a daemon: the page with its stylesheet and script inlined and
// the data set as `window.ZELVANE_EXPORT`. Every string the file holds that
// looks like a credential (values, keys, names of branches, namespaces and
// clients alike) is withheld from the copy before the file is made; memory is
// not touched. Built whole in memory on each request. Any thread.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "brain/context.h"

namespace zelvane::brain {

inline constexpr size_t kExportValueChars = 20000;  // no mark is added to a cut value
inline constexpr std::string_view kWithheldText = "[withheld: looked like a credential]";

// One withheld string: where it stood (a path such as
// "entry.shop:fact:auth.meta.note" or "graph:shop:task:pay", written with the
// stand-ins of any withheld names on the way) and the id of the secret rule
// it matched.
struct WithheldValue {
  std::string where;
  std::string rule;
};

// What one export withholds. A string value that a secret rule matches is
// replaced by kWithheldText; a name (an object key, a graph node's id) by a
// numbered stand-in, "[withheld: looked like a credential] #1", the same
// wherever the same name stands, so that the keys of an object stay distinct
// and an entry still meets its node. One per export; not shared.
class Withholding {
 public:
  // Scans a string value and replaces it on a match; the matching rule's id.
  // Anything but a string stays. 500 "the secret rules did not load: {}".
  BrainResult<std::optional<std::string>> text(ordered_json& value, const std::string& path);
  // The same for a text written out by the caller: the matching rule's id,
  // the text recorded as withheld at `path` (made only on a match) when one
  // matches; the caller writes kWithheldText in its place.
  template <typename Path>
  BrainResult<std::optional<std::string>> text_at(std::string_view text, const Path& path) {
    auto rule = rule_of(text);
    if (rule && *rule) withheld_.push_back(WithheldValue{path(), **rule});
    return rule;
  }
  // The name, or its stand-in when a rule matches it; `path` is where the
  // name stands (the path of its object).
  BrainResult<std::string> name(const std::string& name, const std::string& path) {
    return name_at(name, [&path] { return path; });
  }
  // The same with the path made only on a match.
  template <typename Path>
  BrainResult<std::string> name_at(const std::string& name, const Path& path) {
    auto rule = rule_of(name);
    if (!rule) return Err(std::move(rule).error());
    if (!*rule) return name;
    const std::string& stand_in = stand_in_of(name);
    withheld_.push_back(WithheldValue{path() + "." + stand_in, std::move(**rule)});
    return stand_in;
  }
  // Replaces the value by kWithheldText as withheld under `rule`: for a cut
  // of a text that was withheld, which may no longer match on its own.
  void withhold(ordered_json& value, const std::string& path, const std::string& rule);
  const std::vector<WithheldValue>& withheld() const { return withheld_; }

 private:
  // Texts up to this size are scanned once per export: most names, and the
  // short texts an export repeats in every row (the branch, writers, states).
  static constexpr size_t kKeptScanBytes = 64;
  BrainResult<std::optional<std::string>> rule_of(std::string_view text);
  // The numbered stand-in of a withheld name, the same each time.
  const std::string& stand_in_of(const std::string& name);

  std::vector<WithheldValue> withheld_;
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  std::unordered_map<std::string, std::optional<std::string>, TextHash, std::equal_to<>> rules_;  // by text
  std::map<std::string, std::string, std::less<>> stand_ins_;  // of the withheld names
};

struct ExportFile {
  std::string html;      // the file
  ordered_json preview;  // {"namespace", "branch", "at", "seq", "entries", "nodes", "bytes", "withheld", "file"}
};

// Reads `branch`, `ns` and `at`. Refusals: those of the branch, namespace and
// `at` rules; 404 with the store's message when the graph or the snapshot
// cannot be read (an `at` beyond the head, say); 500 "the secret rules did
// not load: {}".
BrainResult<ExportFile> build_export(const BrainContext& context, const BrainQuery& query);

// The preview JSON with a non-empty `preview`, else the HTML download.
BrainReply brain_export(const BrainContext& context, const BrainQuery& query);

// Walks the value in place: every string and every object key is scanned.
// Lists extend the path with "[i]", objects with ".<key>" (the key's
// stand-in when it is withheld).
Status<BrainError> withhold_walk(ordered_json& value, const std::string& path, Withholding& withholding);

// Whether any string or object key in the value looks like a credential.
// 500 "the secret rules did not load: {}".
BrainResult<bool> holds_credential(const ordered_json& value);

// The page with the stylesheet and the script inlined and the data (its
// compact JSON text, the parts one after the other, each a run of whole
// JSON tokens) before the script. In the data every "</" is written "<\/"
// and every "<!--" "<\u0021--", so nothing in it can close the script
// element.
std::string inline_export_page(std::span<const std::string_view> data);

}  // namespace zelvane::brain
