// The snapshot reader: "zelvane.snapshot" in a data directory, a checked
// starting point of journal records replayed before the write-ahead log.
// This system only reads snapshots. Pure over the file; callable from any
// thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "zelvane/journal.h"
#include "zelvane/journal_decode_error.h"
#include "zelvane/result.h"

namespace zelvane::persist {

struct SnapshotContents {
  std::vector<JournalRecord> records;             // in file order
  std::map<std::string, std::uint64_t> branches;  // a repeated name keeps its later number
};

struct SnapshotError {
  enum class Kind {
    Io,            // `context` and the system's `cause`
    NotASnapshot,  // `path`
    WrongVersion,  // `path` and `version`
    Damaged,       // `path` and `message`
  };
  Kind kind = Kind::Io;
  std::string context;
  platform::OsError cause;
  std::filesystem::path path;
  std::uint32_t version = 0;
  std::string message;
};

std::string snapshot_error_text(const SnapshotError& error);

// The Damaged error of a record that does not decode.
SnapshotError snapshot_record_error(const std::filesystem::path& path, const JournalDecodeError& error);

// Reads "zelvane.snapshot" in `data_dir`: nothing when there is none.
// Allocations are bounded by the file's size whatever its counts claim.
Result<std::optional<SnapshotContents>, SnapshotError> read_snapshot(platform::Env& env,
                                                                      const std::filesystem::path& data_dir);

// The same over bytes already read; `path` names the file in messages.
Result<SnapshotContents, SnapshotError> parse_snapshot(std::string_view bytes, const std::filesystem::path& path);

}  // namespace zelvane::persist
