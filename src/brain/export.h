// The Brain's static export: one view of memory (a namespace on a branch, at
// the head or as of a sequence number) as a single HTML file that opens from
// disk without a daemon: the page with its stylesheet and script inlined and
// the data set as `window.ZELVANE_EXPORT`. Every string that looks like a
// credential is withheld from the copy before the file is made; memory is not
// touched. Built whole in memory on each request. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "brain/context.h"

namespace zelvane::brain {

inline constexpr size_t kExportValueChars = 20000;  // no mark is added to a cut value
inline constexpr std::string_view kWithheldText = "[withheld: looked like a credential]";

// Object keys whose values the withholding walk never enters: names, ids,
// states and paths rather than free text. Inside an entry's meta, which is the
// writer's free text, the list does not apply.
inline constexpr std::string_view kWithholdSkipKeys[] = {
    "key",     "keys",      "id",     "branch",     "branches", "a",       "b",       "namespace",
    "namespaces", "to",     "by",     "who",        "kind",     "state",   "status",  "held_by",
    "done_by", "path",      "sources", "columns",   "policy",   "version", "client",  "client_id",
    "task",    "depends_on", "blocked_by", "what",  "commit",   "message",
};

// One withheld string: where it stood (a path such as
// "entry.shop:fact:auth.meta.note" or "graph:shop:task:pay") and the id of the
// secret rule it matched.
struct WithheldValue {
  std::string where;
  std::string rule;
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

// Walks the value in place: each string that a secret rule matches is
// replaced by kWithheldText and recorded under its path. Lists extend the
// path with "[i]", objects with ".<key>"; with `skip_keys`, a key of
// kWithholdSkipKeys is not entered. Object keys are never scanned.
Status<BrainError> withhold_walk(ordered_json& value, const std::string& path, bool skip_keys,
                                 std::vector<WithheldValue>& withheld);

// The page with the stylesheet and the script inlined and the data before the
// script. In the data's JSON every "</" is written "<\/" and every "<!--"
// "<\u0021--", so nothing in it can close the script element.
std::string inline_export_page(const ordered_json& data);

}  // namespace zelvane::brain
