// The process's standard streams and its terminal: the descriptors of
// standard input, output and error, reads and whole writes on a descriptor
// that retry after a signal, the terminal's width, and a wait for input that
// another thread can cut short. Any thread; one descriptor is read (or
// written) by one thread at a time.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace zelvane::platform {

// The descriptors of the standard streams; the process owns them for its
// whole life.
inline constexpr int kStdinFd = 0;
inline constexpr int kStdoutFd = 1;
inline constexpr int kStderrFd = 2;

// Reads what `fd` has, at most buffer.size() bytes, waiting for some; 0 at
// its end.
OsResult<size_t> read_some(int fd, std::span<char> buffer);

// Appends what `fd` gives to `text` until its end, or until `text` holds
// `limit` bytes. On failure `text` keeps what came before it.
OsStatus read_to_end(int fd, std::string& text, size_t limit = std::numeric_limits<size_t>::max());

// Writes every byte, continuing after short writes; on failure a prefix may
// have been written (a reader that went away fails with broken_pipe()).
OsStatus write_all(int fd, std::string_view bytes);

// The columns of the terminal on standard output, else standard error, else
// standard input (the first of them that is a terminal); nothing when none
// is one or that terminal does not tell.
std::optional<unsigned> terminal_width();

enum class Readiness {
  kReadable,  // a read of the descriptor will not wait (input, its end or an error)
  kWoken,     // the pipe was woken; it comes first when both happened
  kFailed,    // the wait itself failed
};

// A pipe whose wake() ends a wait_readable() on another thread. wake() may
// be called from any thread, any number of times; a wake stays pending for
// the pipe's life. Without a pipe (the system refused one) a wait cannot be
// cut short.
class WakePipe {
 public:
  WakePipe();
  ~WakePipe();
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  void wake();

  // Waits until `fd` can be read without waiting or this pipe was woken.
  Readiness wait_readable(int fd) const;

 private:
  int fds_[2];
};

}  // namespace zelvane::platform
