// Test doubles for the platform layer: an Env whose environment variables and
// working directory are the test's own, and whose file operations can be made
// to fail on demand (whole or after a prefix of a write), plus a scratch
// directory removed at the end of the test and a writer of whole files. For
// one test thread at a time.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace zelvane::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object ends.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelvane-test-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

 private:
  std::filesystem::path path_;
};

// Writes `text` as the whole file, making the folders above it first.
inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Names of the operations a fault can hit: "open", "rename", "sync_dir",
// "remove", "write", "sync", "truncate", "close", "read".
struct Fault {
  int code = EIO;
  // For "write": how many bytes reach the file before the failure.
  size_t written_before_failure = 0;
};

class TestEnv : public platform::EnvWrapper {
 public:
  TestEnv() : EnvWrapper(platform::Env::system()) {}

  // Variables: only those set here exist.
  std::map<std::string, std::string> vars;
  // The working directory; the real one when unset.
  std::optional<std::filesystem::path> cwd;
  bool cwd_fails = false;
  // The user this process appears to run as; the real one when unset.
  std::optional<uint32_t> uid;
  // Consulted before every operation named above; a fault makes it fail.
  std::function<std::optional<Fault>(std::string_view op, const std::filesystem::path& path)> fault;

  // A clock that moves only when the code under test sleeps; each sleep is
  // counted and then calls on_sleep.
  bool fake_clock = false;
  std::chrono::steady_clock::time_point fake_now{};
  int sleeps = 0;
  std::function<void()> on_sleep;

  std::chrono::steady_clock::time_point monotonic_now() override {
    return fake_clock ? fake_now : target().monotonic_now();
  }
  void sleep_for(std::chrono::microseconds duration) override {
    ++sleeps;
    if (fake_clock) fake_now += duration;
    else target().sleep_for(duration);
    if (on_sleep) on_sleep();
  }

  uint32_t user_id() override { return uid ? *uid : target().user_id(); }

  platform::OsResult<platform::FileInfo> stat(const std::filesystem::path& path, bool follow_links) override {
    if (auto f = check("stat", path)) return Err(platform::OsError::from_errno(f->code));
    return target().stat(path, follow_links);
  }

  std::optional<std::string> get_var(const std::string& name) override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }

  platform::OsResult<std::filesystem::path> current_dir() override {
    if (cwd_fails) return Err(platform::OsError::from_errno(ENOENT));
    if (cwd) return *cwd;
    return target().current_dir();
  }

  platform::OsResult<std::unique_ptr<platform::File>> open_file(const std::filesystem::path& path, unsigned flags,
                                                                unsigned create_mode) override;

  platform::OsStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (auto f = check("rename", to)) return Err(platform::OsError::from_errno(f->code));
    return target().rename(from, to);
  }
  platform::OsStatus remove_file(const std::filesystem::path& path) override {
    if (auto f = check("remove", path)) return Err(platform::OsError::from_errno(f->code));
    return target().remove_file(path);
  }
  platform::OsStatus sync_dir(const std::filesystem::path& path) override {
    if (auto f = check("sync_dir", path)) return Err(platform::OsError::from_errno(f->code));
    return target().sync_dir(path);
  }

  std::optional<Fault> check(std::string_view op, const std::filesystem::path& path) {
    return fault ? fault(op, path) : std::nullopt;
  }
};

// A file whose operations consult the TestEnv's fault hook first.
class FaultyFile final : public platform::File {
 public:
  FaultyFile(std::unique_ptr<platform::File> inner, TestEnv& env, std::filesystem::path path)
      : inner_(std::move(inner)), env_(env), path_(std::move(path)) {}

  platform::OsResult<size_t> read(std::span<char> buffer) override {
    if (auto f = env_.check("read", path_)) return Err(platform::OsError::from_errno(f->code));
    return inner_->read(buffer);
  }
  platform::OsResult<size_t> read_at(uint64_t offset, std::span<char> buffer) override {
    if (auto f = env_.check("read", path_)) return Err(platform::OsError::from_errno(f->code));
    return inner_->read_at(offset, buffer);
  }
  platform::OsStatus write_all(std::string_view bytes) override {
    if (auto f = env_.check("write", path_)) {
      (void)inner_->write_all(bytes.substr(0, std::min(bytes.size(), f->written_before_failure)));
      return Err(platform::OsError::from_errno(f->code));
    }
    return inner_->write_all(bytes);
  }
  platform::OsStatus sync() override {
    if (auto f = env_.check("sync", path_)) return Err(platform::OsError::from_errno(f->code));
    return inner_->sync();
  }
  platform::OsResult<uint64_t> size() override { return inner_->size(); }
  platform::OsStatus truncate(uint64_t length) override {
    if (auto f = env_.check("truncate", path_)) return Err(platform::OsError::from_errno(f->code));
    return inner_->truncate(length);
  }
  platform::OsResult<uint64_t> seek(uint64_t offset) override { return inner_->seek(offset); }
  platform::OsResult<uint64_t> seek_to_end() override { return inner_->seek_to_end(); }
  platform::OsStatus set_mode(unsigned mode) override { return inner_->set_mode(mode); }
  platform::OsResult<platform::FileInfo> info() override { return inner_->info(); }
  platform::OsStatus try_lock() override { return inner_->try_lock(); }
  platform::OsStatus unlock() override { return inner_->unlock(); }
  platform::OsStatus close() override {
    if (auto f = env_.check("close", path_)) {
      (void)inner_->close();
      return Err(platform::OsError::from_errno(f->code));
    }
    return inner_->close();
  }

 private:
  std::unique_ptr<platform::File> inner_;
  TestEnv& env_;
  std::filesystem::path path_;
};

inline platform::OsResult<std::unique_ptr<platform::File>> TestEnv::open_file(const std::filesystem::path& path,
                                                                              unsigned flags, unsigned create_mode) {
  if (auto f = check("open", path)) return Err(platform::OsError::from_errno(f->code));
  auto file = target().open_file(path, flags, create_mode);
  if (!file) return file;
  return std::unique_ptr<platform::File>(new FaultyFile(std::move(*file), *this, path));
}

}  // namespace zelvane::testing
