// The managed instruction block of a repository's instruction files: which
// files carry it (few files that together reach every chosen client), the
// block itself, its splice into a file's text (added, refreshed or removed,
// everything outside the markers kept), the planned change of each file, and
// the write of a planned project-file change. Planning reads, never writes.
// Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "clients/file_change.h"
#include "clients/registry.h"
#include "platform/env.h"
#include "zelvane/result.h"

namespace zelvane::init {

using clients::ChangeKind;
using clients::FileChange;

inline constexpr std::string_view kBeginMarker =
    "<!-- zelvane:begin (managed by `zelvane init --project`; edits between these markers are replaced) -->";
inline constexpr std::string_view kEndMarker = "<!-- zelvane:end -->";

struct InstructionFile {
  std::string file;                  // relative to the repository root, as `reads` writes it
  std::vector<std::string> clients;  // ids, in registry order (or the readers shown, once planned)
};

// The greedy choice: the file that reaches most of the remaining clients
// (ties: the first met), until every client that reads any file is reached.
std::vector<InstructionFile> instruction_files_for(const std::vector<clients::Client>& chosen);

std::string build_block(std::string_view line_break);

struct BlockEdit {
  ChangeKind kind = ChangeKind::kUpToDate;
  std::string text;
  // The edit replaces or removes a region that is not the block as Zelvane
  // writes it (a begin marker of the person's own, edited lines).
  bool replaces_foreign = false;
};
// Marker lines inside fenced code (``` or ~~~) are not markers. Refusals: "it has more than one Zelvane block; leave one and run this
// again", "it has a Zelvane end marker with no begin marker; fix it by hand",
// "it has a Zelvane begin marker with no end marker; fix it by hand".
Result<BlockEdit, std::string> splice_block(std::string_view text, bool remove);

// `file.clients` are the readers as shown. A file whose real target lies
// outside `root`, or (unless removing) a link that leads nowhere, is refused
// with the text of check_inside_project.
Result<FileChange, std::string> plan_instruction_file(const std::filesystem::path& root, const InstructionFile& file,
                                                      bool remove, platform::Env& env = platform::Env::system());
Result<std::vector<FileChange>, std::string> plan_instruction_files(const std::filesystem::path& root,
                                                                    const std::vector<InstructionFile>& files,
                                                                    bool remove,
                                                                    platform::Env& env = platform::Env::system());

// Writes a change (nothing for UpToDate and NothingToRemove): missing folders
// made, the text put in place whole through "<stem>.zelvane-tmp" beside the
// file really written (a symbolic link keeps pointing at it), its mode kept.
Status<std::string> write_via_temp(const FileChange& change, platform::Env& env = platform::Env::system());

}  // namespace zelvane::init
