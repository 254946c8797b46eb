// A look at a data directory's write-ahead log without opening the store:
// whether its frames all read, where damage or an incomplete final record
// begins, and which cut-off ends ("zelvane.wal.cut-<offset>") an earlier
// opening kept aside. Only reads: nothing is cut, copied or created. For
// `zelvane doctor`; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/env.h"

namespace zelvane::persist {

struct LogCheck {
  enum class State {
    NoLog,      // no zelvane.wal yet
    Held,       // a process holds the directory: its log was checked when it was opened
    Whole,      // every frame reads
    TornEnd,    // an incomplete final record from `offset`, which the next opening keeps aside and cuts
    Damaged,    // `text`: the reader's refusal, naming the offset
    TimedOut,   // `records` read before the time ran out; the rest is not checked
    Unreadable, // `text`: why the log could not be read
  };
  State state = State::NoLog;
  uint64_t records = 0;
  uint64_t offset = 0;
  std::string text;
  std::vector<std::string> kept_aside;  // names of the cut-off ends beside the log, in byte order
};

// Reads the log of `dir` until `deadline`.
LogCheck check_log(const std::filesystem::path& dir, std::chrono::steady_clock::time_point deadline,
                   platform::Env& env = platform::Env::system());

// One line on the outcome, such as "whole, 12 records" or "damaged: ...",
// followed by "; cut-off ends kept aside: <names>" when there are any.
std::string log_check_text(const LogCheck& check);

}  // namespace zelvane::persist
