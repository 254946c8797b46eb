// The data directory's ownership: the exclusive lock on zelvane.lock that the
// one writing process holds, and the endpoint file zelvane.endpoint in which
// it says how to reach it. A DirLock belongs to one thread at a time; the
// other functions may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "records/endpoint.h"
#include "zelvane/result.h"

namespace zelvane::persist {

inline constexpr std::string_view kLockFileName = "zelvane.lock";
inline constexpr std::string_view kEndpointFileName = "zelvane.endpoint";
inline constexpr uint32_t kEndpointVersion = 1;

struct LockError {
  enum class Kind {
    InUse,  // `pid` (0 when no live holder could be named) and `serving`
    Io,     // `context` and `cause`
  };
  Kind kind = Kind::Io;
  uint32_t pid = 0;
  std::optional<std::string> serving;  // ", serving on 127.0.0.1:<port>"
  std::string context;
  platform::OsError cause;
};

std::string lock_error_text(const LockError& error);

// A held lock on a data directory. Ending it removes the endpoint file,
// releases the lock and closes the lock file. Movable, not copyable; the Env
// must outlive it.
class DirLock {
 public:
  DirLock(platform::Env& env, std::filesystem::path dir, std::unique_ptr<platform::File> file);
  DirLock(DirLock&& other) noexcept = default;
  DirLock& operator=(DirLock&& other) noexcept;
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  ~DirLock();

  const std::filesystem::path& dir() const { return dir_; }
  platform::File* file() const { return file_.get(); }
  platform::Env& env() const { return *env_; }

 private:
  void end();

  platform::Env* env_;
  std::filesystem::path dir_;
  std::unique_ptr<platform::File> file_;  // null once moved from
};

// Creates the directory (each new level 0700) and takes its lock, waiting up
// to a second for a holder that is about to give it up. A lock file that is
// no regular file of this user's, or that group or others may write to, is
// refused ("refusing <path>: it belongs to <name>").
Result<DirLock, LockError> lock_data_dir(const std::filesystem::path& dir,
                                         platform::Env& env = platform::Env::system());

// The endpoint of the process that owns the directory, or nothing when nobody
// does (a left-over endpoint file is then deleted) or its endpoint does not
// read. Opens the lock file for reading only; creates nothing.
std::optional<Endpoint> probe_data_dir(const std::filesystem::path& dir,
                                       platform::Env& env = platform::Env::system());

// Whether some process holds the directory's lock, endpoint file or not: a
// daemon removes its endpoint before it lets the directory go. Creates
// nothing.
bool data_dir_held(const std::filesystem::path& dir, platform::Env& env = platform::Env::system());

// The process that holds the directory's lock, when the system names it.
std::optional<uint32_t> data_dir_holder(const std::filesystem::path& dir);
// "process {} holds {}, but its endpoint file cannot be read" (or "another
// process" when the holder cannot be named), `shown` being the directory as
// shown: the state of a directory that is held while no endpoint reads.
std::string held_without_endpoint_text(const std::filesystem::path& dir, std::string_view shown);

// Removes the endpoint file and releases the lock; errors are ignored.
void release_data_dir(DirLock& lock);

// The directory's endpoint record, or nothing when it is missing, does not
// read, or is not a regular file of this user's that only this user may
// write (a link is not followed).
std::optional<Endpoint> read_endpoint(const std::filesystem::path& dir,
                                      platform::Env& env = platform::Env::system());

// A record for this process: no port or tokens yet.
Endpoint new_endpoint(platform::Env& env = platform::Env::system());

// The file's text: two-space indented JSON, unset fields left out, a final
// newline.
Result<std::string, LockError> render_endpoint(const Endpoint& endpoint);

// Writes the endpoint file through zelvane.endpoint.tmp and a rename; both
// files are 0600 from their creation.
Status<LockError> write_endpoint(const DirLock& lock, const Endpoint& endpoint);

}  // namespace zelvane::persist
