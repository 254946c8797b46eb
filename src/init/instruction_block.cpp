/*
 * Plans and writes the Zelvane block in the instruction files of the chosen clients.
 * instruction_files_for picks the files, plan_instruction_files reads each and describes its edit
 * as a FileChange, and write_via_temp carries out one change. The text work lies in splice_block,
 * which finds the marked region, compares it with what build_block gives and returns the whole new
 * text with the kind of change. Planning writes nothing, and one file that cannot be planned fails
 * the whole plan. The writer skips changes of kind kUpToDate and kNothingToRemove.
 */
#include "init/instruction_block.h"

#include <algorithm>

#include "clients/file_writes.h"
#include "platform/replace_file.h"
#include "zelvane/utf8.h"

namespace zelvane::init {

namespace {

// One element is one line of the block; string pieces without a comma between them join into the
// same line. Elements must hold no line break, since build_block adds the one the file uses. Any
// change of wording makes blocks already written differ from the new one, so they are planned as
// kUpdate with a backup.
constexpr std::string_view kBody[] = {
    "## Shared memory: Zelvane",
    "",
    "This repository's working memory lives in Zelvane, which every AI tool used here can reach through its MCP "
    "tools. Other agents, from any vendor, read what you record and continue from it, so record as you go rather "
    "than at the end.",
    "",
    "- When you start, call `zelvane_resume`, saying in `task` what you are about to do.",
    "- Before asking the user something memory may already know, call `zelvane_search` with `text`.",
    "- Before starting a task on the board, claim it with `zelvane_task`; mark it done when it is.",
    "- Store each decision with its reason using `zelvane_put` under `<project>:decision:<topic>`, where "
    "`<project>` is the namespace Zelvane names when you connect. After exploring code, store what you found with "
    "`sources` naming the files.",
    "- Before you stop or hand over, call `zelvane_handoff` with what is done, what comes next and what is "
    "blocking.",
    "- Before anything risky, call `zelvane_fork`. If it worked, `zelvane_merge`; if it did not, "
    "`zelvane_discard` with a one-line `lesson`.",
};

// trim does not strip this mark, so it is cut off before the search; otherwise a begin marker on
// the first line would not be recognised.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

// Fenced code of Markdown: a line of three or more backticks or tildes opens
// a fence, a line of at least as many of the same character and nothing else
// closes it. Lines are given trimmed.
class Fence {
 public:
  // True when the line opens, closes or lies inside a fence.
  bool step(std::string_view line) {
    const char c = line.empty() ? '\0' : line.front();
    // A line made up of the mark alone has no other character to find, so min turns npos into the
    // line's length. "```cpp" gives 3, and so does "```".
    const size_t run = (c == '`' || c == '~') ? std::min(line.find_first_not_of(c), line.size()) : 0;
    if (open_ == 0) {
      if (run < 3) return false;
      mark_ = c;
      open_ = run;
      return true;
    }
    // After "````" opens a fence, "```" is too short to close it and "````cpp" has text after the
    // run; both stay inside. The closing line itself still returns true.
    if (c == mark_ && run >= open_ && run == line.size()) open_ = 0;
    return true;
  }
  bool open() const { return open_ != 0; }

 private:
  char mark_ = '\0';
  size_t open_ = 0;
};

// The client must have instructions; instruction_files_for filters out those without before it
// calls this.
bool lists(const clients::Client& c, const std::string& file) {
  return std::find(c.instructions->reads.begin(), c.instructions->reads.end(), file) != c.instructions->reads.end();
}

struct Region {
  bool complete = false;  // a begin and an end marker were found
  size_t start = 0;       // the begin marker line's start
  size_t end = 0;         // just past the end marker line
  bool fence_open = false;
};

// The block region of `body`, lines ending at "\n"; with `fences`, marker
// lines in fenced code are not markers.
Result<Region, std::string> find_region(std::string_view body, bool fences) {
  Region region;
  bool inside = false;
  Fence fence;
  for (size_t start = 0; start < body.size();) {
    const size_t lf = body.find('\n', start);
    const size_t end = lf == std::string_view::npos ? body.size() : lf + 1;
    const size_t line_start = start;
    const std::string_view line = trim(body.substr(start, end - start));
    // Advanced before the checks, because the fence test below skips the rest of the pass and
    // would otherwise loop on the same line.
    start = end;
    // A marker shown in a fenced example is the example's, not a block.
    if (fences && fence.step(line)) continue;
    // The begin marker is matched by its first part, so a line with a different ending still
    // counts, while the end marker has to match in full.
    if (line.starts_with("<!-- zelvane:begin")) {
      // A second begin marker is refused both inside a block and after a complete one, because it
      // would be unclear which block to replace.
      if (inside || region.complete) {
        return Err(std::string("it has more than one Zelvane block; leave one and run this again"));
      }
      region.start = line_start;
      inside = true;
    } else if (line == kEndMarker) {
      // This also catches a second end marker after a complete block, since `inside` is false
      // again by then.
      if (!inside) return Err(std::string("it has a Zelvane end marker with no begin marker; fix it by hand"));
      region.end = end;
      region.complete = true;
      inside = false;
    }
  }
  if (inside) return Err(std::string("it has a Zelvane begin marker with no end marker; fix it by hand"));
  // With `fences` false the fence never sees a line, so this stays false.
  region.fence_open = fence.open();
  return region;
}

}  // namespace

// A greedy choice: each round takes the file that most of the remaining clients read, then sets
// those clients aside. If A reads x and y, B reads y and C reads z, the first round takes y for A
// and B and the second takes z for C. Each client ends up under one file, and the result is small
// but not proven the smallest.
std::vector<InstructionFile> instruction_files_for(const std::vector<clients::Client>& chosen) {
  const auto registry = clients::registry_clients();
  auto rank = [&registry](const std::string& id) {
    for (size_t i = 0; i < registry.size(); ++i) {
      if (registry[i].id == id) return i;
    }
    // An id not in the registry ranks after all known ones; the stable sort keeps such clients in
    // the order given.
    return registry.size();
  };
  std::vector<clients::Client> remaining;
  for (const auto& c : chosen) {
    // A client without a file to read could never be covered, and the loop below would not end; it
    // also would leave `best` null.
    if (c.instructions && !c.instructions->reads.empty()) remaining.push_back(c);
  }
  // Sorting by registry order makes the result independent of the order in which known clients
  // were chosen, since ties below go to the earliest candidate.
  std::stable_sort(remaining.begin(), remaining.end(),
                   [&rank](const auto& x, const auto& y) { return rank(x.id) < rank(y.id); });
  std::vector<InstructionFile> choices;
  while (!remaining.empty()) {
    std::vector<std::string> candidates;
    for (const auto& c : remaining) {
      for (const std::string& f : c.instructions->reads) {
        if (std::find(candidates.begin(), candidates.end(), f) == candidates.end()) candidates.push_back(f);
      }
    }
    const std::string* best = nullptr;
    size_t best_count = 0;
    for (const std::string& f : candidates) {
      const size_t count = static_cast<size_t>(
          std::count_if(remaining.begin(), remaining.end(), [&f](const auto& c) { return lists(c, f); }));
      // Strictly greater, so among files with equal counts the first candidate wins.
      if (count > best_count) {
        best = &f;
        best_count = count;
      }
    }
    // Copies the name, as `best` points into a list that lives for this round only.
    InstructionFile choice{*best, {}};
    std::vector<clients::Client> rest;
    for (auto& c : remaining) {
      if (lists(c, choice.file)) {
        choice.clients.push_back(c.id);
      } else {
        rest.push_back(std::move(c));
      }
    }
    remaining = std::move(rest);
    choices.push_back(std::move(choice));
  }
  return choices;
}

// Ends at the end marker without a line break, so that callers can decide on the last one.
std::string build_block(std::string_view line_break) {
  std::string block(kBeginMarker);
  block += line_break;
  for (std::string_view line : kBody) {
    block += line;
    block += line_break;
  }
  block += kEndMarker;
  return block;
}

// Returns the full text of the file after the edit, or an error when the markers do not pair up.
// Text outside the region is kept as it was, apart from one blank line that removal may take away
// at the end.
Result<BlockEdit, std::string> splice_block(std::string_view text, bool remove) {
  std::string_view mark;
  std::string_view body = text;
  if (body.size() >= 3 && body.substr(0, 3) == kBom) {
    mark = body.substr(0, 3);
    body.remove_prefix(3);
  }
  // A single "\r\n" anywhere makes the block use that form; the rest of the text is not converted.
  const std::string_view lb = body.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  auto region = find_region(body, true);
  // A fence left open runs to the end of the file, where a block added
  // earlier would then stand; such a file is read without fences.
  if (region && region->fence_open) region = find_region(body, false);
  if (!region) return Err(std::move(region).error());
  const bool complete = region->complete;
  const size_t region_start = region->start;
  const size_t region_end = region->end;
  const std::string block = build_block(lb);
  if (complete) {
    std::string before(body.substr(0, region_start));
    const std::string_view after = body.substr(region_end);
    const std::string_view region = body.substr(region_start, region_end - region_start);
    // The line break after the end marker belongs to the region only if it is there, so a block
    // that ends the file without one still compares equal.
    const std::string wanted = block + (region.ends_with("\n") ? std::string(lb) : std::string());
    // Anything but the block as Zelvane writes it may hold the person's own lines.
    const bool foreign = region != wanted;
    if (remove) {
      const std::string two = std::string(lb) + std::string(lb);
      // Undoes the blank line that adding put in front: "a\n" became "a\n\n" plus the block, and
      // this brings back "a\n". It applies only when nothing follows the block, because otherwise
      // the blank line separates the person's own text.
      if (after.empty() && before.size() >= two.size() && before.ends_with(two)) before.resize(before.size() - lb.size());
      // A file that held just the block gives empty text here, still with the kind kRemove.
      return BlockEdit{ChangeKind::kRemove, std::string(mark) + before + std::string(after), foreign};
    }
    if (!foreign) return BlockEdit{ChangeKind::kUpToDate, std::string(text)};
    return BlockEdit{ChangeKind::kUpdate, std::string(mark) + before + wanted + std::string(after), true};
  }
  if (remove) return BlockEdit{ChangeKind::kNothingToRemove, std::string(text)};
  std::string separator;
  // Leaves one blank line before the block: "a\n" needs one more line break and "a" needs two. An
  // empty file gets none.
  if (!body.empty()) separator = body.ends_with("\n") ? std::string(lb) : std::string(lb) + std::string(lb);
  return BlockEdit{ChangeKind::kAdd, std::string(mark) + std::string(body) + separator + block + std::string(lb)};
}

Result<FileChange, std::string> plan_instruction_file(const std::filesystem::path& root, const InstructionFile& file,
                                                      bool remove, platform::Env& env) {
  FileChange change;
  change.name = file.file;
  change.path = clients::join_relative(root, file.file);
  change.clients = file.clients;
  // Checked before the file is read, so a path that fails the check is never opened.
  if (auto inside = clients::check_inside_project(env, root, change.path, remove); !inside) {
    return Err(std::move(inside).error());
  }
  auto bytes = clients::read_config_bytes(env, change.path);
  if (!bytes && !bytes.error().not_found()) return Err("cannot read " + file.file + ": " + bytes.error().message);
  if (!bytes) {
    // A missing file is no error: there is nothing to remove, or it is created with "\n" line
    // breaks and the block as its only content.
    change.kind = remove ? ChangeKind::kNothingToRemove : ChangeKind::kCreate;
    if (!remove) change.new_text = build_block("\n") + "\n";
    return change;
  }
  if (!is_valid_utf8(*bytes)) return Err(file.file + " is not UTF-8 text, so Zelvane will not edit it");
  auto edit = splice_block(*bytes, remove);
  // The messages from splice_block do not say which file they are about, so the name is put in
  // front here.
  if (!edit) return Err(file.file + ": " + edit.error());
  // The bytes are moved out only now, since splice_block reads them through a view.
  change.old_text = std::move(bytes).value();
  change.kind = edit->kind;
  change.new_text = std::move(edit->text);
  // Set when the region differed from the block as built now, for an update as well as a removal.
  change.backup_first = edit->replaces_foreign;
  return change;
}

Result<std::vector<FileChange>, std::string> plan_instruction_files(const std::filesystem::path& root,
                                                                    const std::vector<InstructionFile>& files,
                                                                    bool remove, platform::Env& env) {
  std::vector<FileChange> changes;
  for (const InstructionFile& f : files) {
    auto planned = plan_instruction_file(root, f, remove, env);
    if (!planned) return Err(std::move(planned).error());
    changes.push_back(std::move(planned).value());
  }
  return changes;
}

// Writes one planned change, replacing the file's whole text with new_text. It does not look at
// backup_first, so a backup has to be made by the caller beforehand.
Status<std::string> write_via_temp(const FileChange& change, platform::Env& env) {
  if (change.kind == ChangeKind::kUpToDate || change.kind == ChangeKind::kNothingToRemove) return {};
  const std::filesystem::path parent = change.path.parent_path();
  if (!parent.empty()) {
    if (auto made = platform::create_dirs(env, parent, 0755); !made) {
      return Err("cannot create " + parent.string() + ": " + made.error().message);
    }
  }
  // The temporary file sits beside the file really written (a link's target).
  const std::filesystem::path target = platform::resolve_link_target(env, change.path);
  std::filesystem::path temp = target;
  const std::string filename = target.filename().string();
  const size_t dot = filename.rfind('.');
  // "AGENTS.md" gives "AGENTS.zelvane-tmp". In a name like ".rules" the only dot is the first
  // character, and cutting there would leave no name, so the ending is added to the whole:
  // ".rules.zelvane-tmp".
  if (dot == std::string::npos || dot == 0) {
    temp.replace_filename(filename + ".zelvane-tmp");
  } else {
    temp.replace_filename(filename.substr(0, dot) + ".zelvane-tmp");
  }
  platform::ReplaceOptions options;
  options.temp_path = temp;
  if (auto replaced = platform::replace_file(env, change.path, change.new_text, options); !replaced) {
    const auto& e = replaced.error();
    (void)env.remove_file(temp);
    // The failed step decides which path the message names: the destination if putting the new
    // file in place failed, the temporary file for anything before that.
    if (e.step == platform::ReplaceStep::Install) {
      return Err("cannot replace " + change.path.string() + ": " + e.cause.message);
    }
    return Err("cannot write " + temp.string() + ": " + e.cause.message);
  }
  return {};
}

}  // namespace zelvane::init
