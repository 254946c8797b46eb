// The POSIX Env: thin wrappers over the system calls, every descriptor
// opened close-on-exec.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "platform/env.h"
#include "platform/streams.h"

namespace zelvane::platform {
namespace {

// Carries out the Env and File interfaces with Linux system calls and turns their failures into
// OsError values from errno. Env::system hands out the shared PosixEnv, whose open_file wraps a
// new descriptor in a PosixFile that owns it from then on. last_error reads errno as it stands, so
// it must run before another call can overwrite it; methods that clean up after a failure save the
// error first. The loops around open, pread, ftruncate, flock and getrandom repeat a call that a
// signal interrupted.
OsError last_error() { return OsError::from_errno(errno); }

// A device, socket or pipe matches none of the three tests and keeps the kind FileInfo starts
// with.
FileInfo info_of(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) info.kind = FileKind::Regular;
  else if (S_ISDIR(st.st_mode)) info.kind = FileKind::Directory;
  else if (S_ISLNK(st.st_mode)) info.kind = FileKind::Symlink;
  // The mask drops the file-type bits and keeps permissions with setuid, setgid and sticky:
  // 0100644 becomes 0644.
  info.mode = st.st_mode & 07777;
  info.size = static_cast<uint64_t>(st.st_size);
  info.owner = static_cast<uint32_t>(st.st_uid);
  return info;
}

class PosixFile final : public File {
 public:
  // Takes over `fd`; it is closed when this object ends.
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    // After close() the field is -1, so the descriptor is not closed a second time here.
    if (fd_ >= 0) ::close(fd_);
  }

  OsResult<size_t> read(std::span<char> buffer) override { return read_some(fd_, buffer); }

  // pread leaves the file position alone, so this does not disturb read or seek. The count may be
  // less than asked for, and is 0 at the end of the file.
  OsResult<size_t> read_at(uint64_t offset, std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return Err(last_error());
    }
  }

  OsStatus write_all(std::string_view bytes) override { return platform::write_all(fd_, bytes); }

  OsStatus sync() override {
    if (::fsync(fd_) != 0) return Err(last_error());
    return {};
  }

  // fdatasync skips metadata that reading the data back does not need, such as the modification
  // time, but still writes a changed file size.
  OsStatus sync_data() override {
    if (::fdatasync(fd_) != 0) return Err(last_error());
    return {};
  }

  // The zeros are written, not reserved with fallocate: space fallocate
  // reserves is marked unwritten, and the first write over each of its blocks
  // changes the file's block map, which the next fdatasync then writes and
  // waits for beside the data. Over written zeros a write changes data only.
  OsStatus allocate(uint64_t offset, uint64_t length) override {
    static constexpr char kZeros[64 * 1024] = {};
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Err(last_error());
    for (uint64_t done = 0; done < length;) {
      // A length of 150000 goes out as 65536, 65536 and 18928 bytes; a length of 0 writes nothing
      // and succeeds.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, sizeof kZeros));
      const ssize_t wrote = ::pwrite(fd_, kZeros, n, static_cast<off_t>(offset + done));
      if (wrote < 0 && errno == EINTR) continue;
      // A write of 0 bytes sets no errno, so it is reported as ENOSPC; looping on it might never
      // end.
      if (wrote <= 0) {
        // Nothing half reserved stays behind: the file gets its length back.
        const OsError error = wrote < 0 ? last_error() : OsError::from_errno(ENOSPC);
        // The error was saved above because ftruncate may change errno.
        while (::ftruncate(fd_, st.st_size) != 0 && errno == EINTR) {
        }
        return Err(error);
      }
      // A short write only advances by what was written; the next round goes on from there.
      done += static_cast<uint64_t>(wrote);
    }
    return {};
  }

  OsResult<uint64_t> size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Err(last_error());
    return static_cast<uint64_t>(st.st_size);
  }

  OsStatus truncate(uint64_t length) override {
    for (;;) {
      if (::ftruncate(fd_, static_cast<off_t>(length)) == 0) return {};
      if (errno != EINTR) return Err(last_error());
    }
  }

  OsResult<uint64_t> seek(uint64_t offset) override {
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
    if (at < 0) return Err(last_error());
    return static_cast<uint64_t>(at);
  }

  OsResult<uint64_t> seek_to_end() override {
    const off_t at = ::lseek(fd_, 0, SEEK_END);
    if (at < 0) return Err(last_error());
    return static_cast<uint64_t>(at);
  }

  OsResult<FileInfo> info() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Err(last_error());
    return info_of(st);
  }

  OsStatus set_mode(unsigned mode) override {
    if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return Err(last_error());
    return {};
  }

  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK. flock ties the lock to the
  // open file description, so a second open_file of the same path conflicts even within this
  // process.
  OsStatus try_lock() override {
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return {};
      if (errno != EINTR) return Err(last_error());
    }
  }

  OsStatus unlock() override {
    if (::flock(fd_, LOCK_UN) != 0) return Err(last_error());
    return {};
  }

  OsStatus close() override {
    if (fd_ < 0) return Err(OsError::from_errno(EBADF));
    const int fd = fd_;
    // Cleared before the call, so whatever close returns, the destructor cannot close a number
    // that another thread may have been given meanwhile. A second close() gets EBADF.
    fd_ = -1;
    // Linux releases the descriptor even when close reports an error, so it
    // is never retried.
    if (::close(fd) != 0) return Err(last_error());
    return {};
  }

 private:
  int fd_;
};

class PosixEnv final : public Env {
 public:
  OsResult<std::unique_ptr<File>> open_file(const std::filesystem::path& path, unsigned flags,
                                            unsigned create_mode) override {
    int oflags = O_CLOEXEC;
    const bool reads = flags & kRead, writes = flags & kWrite;
    // With neither kRead nor kWrite the file is opened read-only.
    oflags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (flags & kCreate) oflags |= O_CREAT;
    if (flags & kTruncate) oflags |= O_TRUNC;
    if (flags & kExclusive) oflags |= O_EXCL;
    if (flags & kNoFollow) oflags |= O_NOFOLLOW;
    if (flags & kAppend) oflags |= O_APPEND;
    if (flags & kNonBlock) oflags |= O_NONBLOCK;
    for (;;) {
      // create_mode counts only when the call creates the file, and the process umask is taken off
      // it.
      const int fd = ::open(path.c_str(), oflags, static_cast<mode_t>(create_mode));
      if (fd >= 0) return std::unique_ptr<File>(new PosixFile(fd));
      if (errno != EINTR) return Err(last_error());
    }
  }

  OsResult<FileInfo> stat(const std::filesystem::path& path, bool follow_links) override {
    struct stat st;
    // Only lstat can yield FileKind::Symlink, since stat reports the link's target.
    const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return Err(last_error());
    return info_of(st);
  }

  OsResult<std::vector<std::string>> list_dir(const std::filesystem::path& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Err(last_error());
    // On success the stream owns fd and closedir closes it; on failure fd is still ours to close.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const OsError error = last_error();
      ::close(fd);
      return Err(error);
    }
    std::vector<std::string> names;
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart. It
      // is reset each round because the work in between may set it.
      errno = 0;
      const dirent* item = ::readdir(dir);
      if (item == nullptr) break;
      const std::string_view name = item->d_name;
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
    // Saved before closedir can change it. After a read error the names gathered so far are
    // dropped, so a caller never takes a partial list for a whole one.
    const int read_errno = errno;
    ::closedir(dir);
    if (read_errno != 0) return Err(OsError::from_errno(read_errno));
    return names;
  }

  OsStatus create_dir(const std::filesystem::path& path, unsigned mode) override {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return Err(last_error());
    return {};
  }

  OsStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return Err(last_error());
    return {};
  }

  // unlink removes a symbolic link itself, not its target.
  OsStatus remove_file(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) return Err(last_error());
    return {};
  }

  // Syncing the folder makes created, renamed or removed entries last through a crash; syncing a
  // file alone does not promise that for its name. An empty path, as parent_path gives for a bare
  // file name, means the current folder.
  OsStatus sync_dir(const std::filesystem::path& path) override {
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Err(last_error());
    const int rc = ::fsync(fd);
    const OsError error = last_error();
    ::close(fd);
    if (rc != 0) return Err(error);
    return {};
  }

  OsResult<std::filesystem::path> read_link(const std::filesystem::path& path) override {
    std::string buffer(256, '\0');
    for (;;) {
      const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
      if (n < 0) return Err(last_error());
      // readlink cuts a long target silently and adds no terminator, so a full buffer may hold
      // only part of it. A target of exactly 256 bytes is therefore read again with 512.
      if (static_cast<size_t>(n) < buffer.size()) {
        buffer.resize(static_cast<size_t>(n));
        return std::filesystem::path(buffer);
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  OsResult<std::filesystem::path> current_dir() override {
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
      if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
        // getcwd ends the text with a NUL; the unused rest of the buffer is cut off so it does not
        // become part of the path.
        buffer.resize(std::char_traits<char>::length(buffer.data()));
        return std::filesystem::path(buffer);
      }
      // ERANGE means the buffer was too small, the one failure that a larger buffer cures.
      if (errno != ERANGE) return Err(last_error());
      buffer.resize(buffer.size() * 2);
    }
  }

  // A variable set to nothing gives an empty string, an unset one nullopt. The value is copied,
  // since a later change to the environment may invalidate getenv's pointer.
  std::optional<std::string> get_var(const std::string& name) override {
    const char* value = ::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  uint64_t now_ticks_1601() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
    const int64_t seconds = static_cast<int64_t>(now.tv_sec) + kSecondsFrom1601To1970;
    if (seconds < 0) return 0;
    // One tick is 100 ns, and the remainder is dropped: 1970-01-01 plus 250 ns gives
    // 116444736000000002. A clock set before 1601 was answered with 0 above, so the cast never
    // sees a negative number.
    return static_cast<uint64_t>(seconds) * 10'000'000u + static_cast<uint64_t>(now.tv_nsec) / 100u;
  }

  std::chrono::steady_clock::time_point monotonic_now() override { return std::chrono::steady_clock::now(); }

  void sleep_for(std::chrono::microseconds duration) override { std::this_thread::sleep_for(duration); }

  OsStatus random_bytes(std::span<uint8_t> buffer) override {
    size_t done = 0;
    while (done < buffer.size()) {
      // getrandom may fill only part of the request, so the loop asks for the rest; an empty
      // buffer makes no call.
      const ssize_t n = ::getrandom(buffer.data() + done, buffer.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Err(last_error());
      }
      done += static_cast<size_t>(n);
    }
    return {};
  }

  uint32_t process_id() override { return static_cast<uint32_t>(::getpid()); }
  uint32_t user_id() override { return static_cast<uint32_t>(::geteuid()); }

  bool process_exists(uint32_t pid) override {
    // Ids that do not fit pid_t, and 0 (which would signal our own group),
    // name no process.
    if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return false;
    // Signal 0 delivers nothing and only checks that the process could be signalled. An ended
    // child not yet waited for still counts as existing.
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    // EPERM means the process is there but belongs to someone we may not signal.
    return errno == EPERM;
  }

  bool is_terminal(int fd) override { return ::isatty(fd) == 1; }
};

}  // namespace

Env& Env::system() {
  // Initialization of a local static is thread-safe, so threads racing on the first call get the
  // same object.
  static PosixEnv* env = new PosixEnv();  // never destroyed: used until the process ends
  return *env;
}

}  // namespace zelvane::platform
