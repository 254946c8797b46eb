// The operating system as the program sees it: files, directories, the
// whole-file lock, environment variables, clocks, randomness and processes,
// behind one interface so that tests can swap in a fake or fault-injecting Env.
// An Env is shared by every thread and its methods may be called concurrently;
// a File is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <cerrno>
#include <chrono>

#include "zelvane/result.h"

namespace zelvane::platform {

// A failure reported by the operating system (or a fixed text for failures
// that are not the system's own, such as text that is not UTF-8).
struct OsError {
  int code = 0;         // errno value; 0 when the failure has no errno
  std::string message;  // the text shown after "<context>: "

  static OsError from_errno(int code);
  static OsError with_text(std::string message);
  bool not_found() const;
  bool broken_pipe() const;  // the reader of a pipe or socket went away
};

template <typename T>
using OsResult = Result<T, OsError>;
using OsStatus = Status<OsError>;

// How open_file opens a file. Every descriptor is close-on-exec, so a child
// process never inherits a file, nor the lock held through one.
enum OpenFlag : unsigned {
  kRead = 1u << 0,
  kWrite = 1u << 1,
  kCreate = 1u << 2,     // create when missing, with the given mode (less the umask)
  kTruncate = 1u << 3,   // empty an existing file
  kExclusive = 1u << 4,  // fail when the file exists
  kNoFollow = 1u << 5,   // fail when the last component is a symbolic link
  kAppend = 1u << 6,     // every write lands at the file's end, whoever else writes to it
  kNonBlock = 1u << 7,   // the open itself never waits (a FIFO with no writer opens at once)
};

enum class FileKind { Regular, Directory, Symlink, Other };

struct FileInfo {
  FileKind kind = FileKind::Other;
  unsigned mode = 0;  // permission bits only (07777)
  uint64_t size = 0;
};

// An open file. Owns its descriptor; the destructor closes it (errors ignored;
// call close() to see them). Not copyable.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  // Reads at the current position; 0 means the end of the file. A read
  // interrupted by a signal is retried.
  virtual OsResult<size_t> read(std::span<char> buffer) = 0;
  // Reads at `offset` without moving the position.
  virtual OsResult<size_t> read_at(uint64_t offset, std::span<char> buffer) = 0;
  // Writes every byte at the current position, continuing after short writes;
  // on failure some prefix of `bytes` may have reached the file.
  virtual OsStatus write_all(std::string_view bytes) = 0;
  // Forces the file's data and metadata to the device (fsync).
  virtual OsStatus sync() = 0;
  // Forces the file's data, and of its metadata only what reading the data
  // back needs (its length), to the device (fdatasync). A wrapper that does
  // not override it gets a full sync.
  virtual OsStatus sync_data() { return sync(); }
  // Reserves disk space for [offset, offset + length), growing the file's
  // length to cover it; the new bytes read as zeros (written as zeros, so that
  // a later write over them changes the file's data only). On failure the
  // file keeps its length. A wrapper that does not override it refuses with
  // EOPNOTSUPP.
  virtual OsStatus allocate(uint64_t offset, uint64_t length) {
    (void)offset;
    (void)length;
    return Err(OsError::from_errno(EOPNOTSUPP));
  }
  virtual OsResult<uint64_t> size() = 0;
  virtual OsStatus truncate(uint64_t length) = 0;
  virtual OsResult<uint64_t> seek(uint64_t offset) = 0;
  virtual OsResult<uint64_t> seek_to_end() = 0;
  virtual OsStatus set_mode(unsigned mode) = 0;
  // The exclusive whole-file lock, taken without waiting (flock LOCK_EX |
  // LOCK_NB). It belongs to this open file: another open file of the same
  // path, even in this process, cannot take it. Fails with EWOULDBLOCK when
  // the lock is held elsewhere.
  virtual OsStatus try_lock() = 0;
  virtual OsStatus unlock() = 0;
  // Closes now and reports the system's verdict; later calls fail with EBADF.
  virtual OsStatus close() = 0;
};

class Env {
 public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  virtual ~Env() = default;

  // The process's POSIX environment; lives for the whole process.
  static Env& system();

  // --- files and directories
  virtual OsResult<std::unique_ptr<File>> open_file(const std::filesystem::path& path, unsigned flags,
                                                    unsigned create_mode = 0644) = 0;
  virtual OsResult<FileInfo> stat(const std::filesystem::path& path, bool follow_links) = 0;
  // Names in the directory, without "." and "..", in no particular order.
  virtual OsResult<std::vector<std::string>> list_dir(const std::filesystem::path& path) = 0;
  // Creates one directory; fails with EEXIST when something has that name.
  virtual OsStatus create_dir(const std::filesystem::path& path, unsigned mode) = 0;
  virtual OsStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual OsStatus remove_file(const std::filesystem::path& path) = 0;
  // Forces a directory's entries (a rename into it, a new file) to the device.
  virtual OsStatus sync_dir(const std::filesystem::path& path) = 0;
  virtual OsResult<std::filesystem::path> read_link(const std::filesystem::path& path) = 0;
  virtual OsResult<std::filesystem::path> current_dir() = 0;

  // --- environment variables: the raw bytes, nothing when unset
  virtual std::optional<std::string> get_var(const std::string& name) = 0;

  // --- clocks, randomness, processes, terminal
  // The wall clock as 100-nanosecond ticks since 1601-01-01 UTC.
  virtual uint64_t now_ticks_1601() = 0;
  virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
  virtual void sleep_for(std::chrono::microseconds duration) = 0;
  // Fills the buffer from the system's random source (getrandom).
  virtual OsStatus random_bytes(std::span<uint8_t> buffer) = 0;
  virtual uint32_t process_id() = 0;
  // True when a process with that id exists (it may belong to another user).
  virtual bool process_exists(uint32_t pid) = 0;
  virtual bool is_terminal(int fd) = 0;
};

// Forwards every call to `target`, so that a test Env can override only the
// calls it wants to fake. `target` must outlive this wrapper.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& target() { return target_; }

  OsResult<std::unique_ptr<File>> open_file(const std::filesystem::path& path, unsigned flags,
                                            unsigned create_mode) override {
    return target_.open_file(path, flags, create_mode);
  }
  OsResult<FileInfo> stat(const std::filesystem::path& path, bool follow_links) override {
    return target_.stat(path, follow_links);
  }
  OsResult<std::vector<std::string>> list_dir(const std::filesystem::path& path) override {
    return target_.list_dir(path);
  }
  OsStatus create_dir(const std::filesystem::path& path, unsigned mode) override {
    return target_.create_dir(path, mode);
  }
  OsStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return target_.rename(from, to);
  }
  OsStatus remove_file(const std::filesystem::path& path) override { return target_.remove_file(path); }
  OsStatus sync_dir(const std::filesystem::path& path) override { return target_.sync_dir(path); }
  OsResult<std::filesystem::path> read_link(const std::filesystem::path& path) override {
    return target_.read_link(path);
  }
  OsResult<std::filesystem::path> current_dir() override { return target_.current_dir(); }
  std::optional<std::string> get_var(const std::string& name) override { return target_.get_var(name); }
  uint64_t now_ticks_1601() override { return target_.now_ticks_1601(); }
  std::chrono::steady_clock::time_point monotonic_now() override { return target_.monotonic_now(); }
  void sleep_for(std::chrono::microseconds duration) override { target_.sleep_for(duration); }
  OsStatus random_bytes(std::span<uint8_t> buffer) override { return target_.random_bytes(buffer); }
  uint32_t process_id() override { return target_.process_id(); }
  bool process_exists(uint32_t pid) override { return target_.process_exists(pid); }
  bool is_terminal(int fd) override { return target_.is_terminal(fd); }

 private:
  Env& target_;
};

// --- helpers built on an Env -------------------------------------------------

// The value of an environment variable when it is set, valid UTF-8 and not
// empty; otherwise nothing.
std::optional<std::string> env_text(Env& env, const std::string& name);

// The whole file as bytes. A directory fails with EISDIR.
OsResult<std::string> read_file(Env& env, const std::filesystem::path& path);

// The whole file as UTF-8 text; bytes that are not UTF-8 fail with the text
// "stream did not contain valid UTF-8".
OsResult<std::string> read_text_file(Env& env, const std::filesystem::path& path);

// The whole file as bytes when, links followed, it is a regular file of at
// most `cap` bytes. Never waits on a FIFO or a device and never holds more
// than `cap` + 1 bytes. Errors: the system's (ENOENT for a missing file),
// "it is not a regular file" (code EINVAL), "it is {n} bytes, over the limit
// of {cap}" (code EFBIG).
OsResult<std::string> read_regular_file(Env& env, const std::filesystem::path& path, uint64_t cap);

// True when something exists at the path, links followed (a dangling link
// does not count).
bool path_exists(Env& env, const std::filesystem::path& path);

// True when the path is a directory, links followed.
bool is_directory(Env& env, const std::filesystem::path& path);

// Creates the directory and every missing parent, each new one with `mode`
// (less the umask). Directories that exist already are left as they are.
OsStatus create_dirs(Env& env, const std::filesystem::path& path, unsigned mode);

// Reads until the buffer is full or the file ends; gives the bytes read.
OsResult<size_t> read_fully(File& file, std::span<char> buffer);

}  // namespace zelvane::platform
