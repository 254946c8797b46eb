// Repairing the end of the write-ahead log: telling a torn end from damage in
// the middle, keeping a torn end's bytes aside, and cutting the log. Called
// by the replay and the opener before the log is opened for appending, from
// one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "persist/wal_frame.h"
#include "platform/env.h"

namespace zelvane::persist {

struct FramesAfter {
  std::uint64_t first = 0;  // offset of the first whole frame
  std::uint64_t count = 0;  // whole frames from there, one after another
};

// Looks past a bad frame at `bad` for whole frames. A torn write leaves
// nothing whole behind it (zeros of reserved space never check), so a frame
// that reads and checks there means the log was damaged in the middle. The
// frame after the bad one is tried first where its length field points
// (`bad_length`, when the bad frame's length could be read); when that field
// was hit, every later offset is tried.
platform::OsResult<std::optional<FramesAfter>> whole_frames_after(platform::File& file, std::uint64_t bad,
                                                                 std::optional<std::uint32_t> bad_length);

// Copies [from, end of file) of `source` (the log at `path`) to a new file
// "<path>.cut-<from>" and forces it to disk. A copy of the same bytes already
// there is the copy (a retried open keeps one copy per cut); a different file
// under that name is left alone and ".1", ".2", ... appended. A copy that
// fails is removed. Gives the copy's path.
WalResult<std::filesystem::path> keep_aside(platform::Env& env, platform::File& source,
                                            const std::filesystem::path& path, std::uint64_t from);

// Cuts the file to `length` and forces the cut to disk.
WalStatus truncate_log(platform::Env& env, const std::filesystem::path& path, std::uint64_t length);

}  // namespace zelvane::persist
