// Durable writers from several threads at once, shared by the benchmarks that
// set our durable puts against SQLite's: the directory they write in, a timer
// that starts N threads together, and SQLite in WAL mode with
// synchronous=FULL written by N threads (one autocommitted row per put).
// Header only; every benchmark program is one file.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvane::bench {

// A fresh directory named after `stem` under $ZELVANE_BENCH_DIR, else the
// temporary directory, so that both writers of a comparison share one disk;
// empty when it cannot be made.
inline std::filesystem::path make_bench_dir(const std::string& stem) {
  std::filesystem::path base;
  if (const char* d = std::getenv("ZELVANE_BENCH_DIR"); d && *d)
    base = d;
  else
    base = std::filesystem::temp_directory_path();
  std::string templ = (base / (stem + "-XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) return {};
  return templ;
}

// Ends the program on a failed SQLite call, naming the error.
inline void sqlite_check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "bench: sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

// Runs `work(t)` on `threads` threads at once, started together; gives the
// wall time from the start until the last has finished, in microseconds.
template <typename Work>
double timed_threads(int threads, const Work& work) {
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      work(t);
    });
  }
  const auto t0 = std::chrono::steady_clock::now();
  go.store(true, std::memory_order_release);
  for (auto& th : pool) th.join();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// One database file in `dir` (made here, removed with the object), written by
// several threads: with `shared`, one connection that the threads take turns
// on (a mutex), else one connection per thread that waits for the write lock
// (busy timeout). Each put is one autocommitted INSERT OR REPLACE of `value`.
class SqliteWriters {
 public:
  SqliteWriters(std::filesystem::path dir, int threads, bool shared, std::string value)
      : dir_(std::move(dir)), shared_(shared), value_(std::move(value)) {
    std::filesystem::create_directories(dir_);
    const int connections = shared ? 1 : threads;
    for (int c = 0; c < connections; ++c) {
      sqlite3* db = nullptr;
      sqlite_check(
          sqlite3_open_v2((dir_ / "kv.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db);
      sqlite3_busy_timeout(db, 60'000);
      sqlite_check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr),
                   db);
      if (c == 0) {
        sqlite_check(sqlite3_exec(db, "CREATE TABLE kv (key TEXT PRIMARY KEY, value BLOB) WITHOUT ROWID", nullptr,
                                  nullptr, nullptr),
                     db);
      }
      sqlite3_stmt* put = nullptr;
      sqlite_check(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO kv (key, value) VALUES (?, ?)", -1, &put, nullptr),
                   db);
      dbs_.push_back(db);
      puts_.push_back(put);
    }
  }
  SqliteWriters(const SqliteWriters&) = delete;
  SqliteWriters& operator=(const SqliteWriters&) = delete;
  ~SqliteWriters() {
    for (sqlite3_stmt* put : puts_) sqlite3_finalize(put);
    for (sqlite3* db : dbs_) sqlite3_close(db);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // One durable row, from thread `thread` (0 to threads - 1).
  void put(int thread, const std::string& key) {
    std::unique_lock<std::mutex> turn;
    if (shared_) turn = std::unique_lock(mutex_);
    const size_t c = shared_ ? 0 : static_cast<size_t>(thread);
    sqlite3_bind_text(puts_[c], 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(puts_[c], 2, value_.data(), static_cast<int>(value_.size()), SQLITE_STATIC);
    sqlite_check(sqlite3_step(puts_[c]), dbs_[c]);
    sqlite3_reset(puts_[c]);
  }

 private:
  std::filesystem::path dir_;
  bool shared_;
  std::string value_;
  std::mutex mutex_;
  std::vector<sqlite3*> dbs_;
  std::vector<sqlite3_stmt*> puts_;
};

}  // namespace zelvane::bench
