// The search's worker threads: one list of scans that still want helpers,
// guarded by one mutex, and workers that spin a little after each scan
// before they park, so that back-to-back searches find them awake.
#include "search_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zelvane {
namespace {

// How long a worker that has run out of work watches for the next scan
// before it parks; a parked worker costs a wake-up (tens of microseconds on
// a busy machine) when the next scan comes.
constexpr std::chrono::microseconds kSpin{100};
// No scan asks for more workers than this.
constexpr unsigned kMaxWorkers = 256;

void relax() noexcept {
#if defined(__x86_64__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// One caller's scan while it runs. Lives on the caller's stack; workers touch
// it only between joining and leaving, both under the pool's mutex, and the
// caller waits until every worker that joined has left.
struct Job {
  ScanWork* work;
  unsigned wanted;         // helpers still to join
  unsigned next_slot = 1;  // the slot the next helper gets
  std::atomic<unsigned> inside{0};  // helpers that joined and have not left; changed under the mutex
  std::exception_ptr failure;
  std::condition_variable left;  // signalled when inside drops to 0
};

class Pool {
 public:
  // The pool of this process (a forked child gets a new one; the parent's
  // workers are not in the child, and its mutex may have been held).
  static Pool& get() {
    static const bool registered = [] {
      pthread_atfork(nullptr, nullptr, [] { current.store(nullptr, std::memory_order_relaxed); });
      return true;
    }();
    (void)registered;
    Pool* p = current.load(std::memory_order_acquire);
    if (p) return *p;
    auto* fresh = new Pool;  // never destroyed: workers may outlive static destruction
    if (current.compare_exchange_strong(p, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;
    return *p;
  }

  void run(unsigned helpers, ScanWork& work) {
    helpers = std::min(helpers, kMaxWorkers);
    start_workers(helpers);
    Job job{&work, helpers};
    bool wake_all = false;
    unsigned wake = 0;
    {
      std::lock_guard lock(mutex_);
      open_.push_back(&job);
      open_count_.fetch_add(1, std::memory_order_release);
      wake_all = parked_ <= helpers;
      wake = std::min(parked_, helpers);
    }
    if (wake_all) {
      if (wake > 0) wake_.notify_all();
    } else {
      for (unsigned i = 0; i < wake; ++i) wake_.notify_one();
    }

    std::exception_ptr failure;
    try {
      work(0);
    } catch (...) {
      failure = std::current_exception();
    }
    std::unique_lock lock(mutex_);
    if (job.wanted > 0) {
      open_.erase(std::find(open_.begin(), open_.end(), &job));
      open_count_.fetch_sub(1, std::memory_order_relaxed);
    }
    if (job.inside.load(std::memory_order_relaxed) != 0) {
      // The helpers are finishing their last blocks: watch for that a while
      // before sleeping, since a wake-up can cost more than the wait.
      lock.unlock();
      spin_until([&] { return job.inside.load(std::memory_order_acquire) == 0; });
      lock.lock();
      job.left.wait(lock, [&] { return job.inside.load(std::memory_order_relaxed) == 0; });
    }
    if (!failure) failure = job.failure;
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
  }

 private:
  static inline std::atomic<Pool*> current{nullptr};

  // Starts workers until there are `wanted` of them, as far as the system
  // lets; with fewer, the callers do more of the work themselves.
  void start_workers(unsigned wanted) {
    if (started_.load(std::memory_order_acquire) >= wanted) return;
    std::lock_guard lock(start_mutex_);
    for (unsigned n = started_.load(std::memory_order_relaxed); n < wanted; ++n) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error&) {
        break;
      }
      started_.store(n + 1, std::memory_order_release);
    }
  }

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (open_.empty()) {
        lock.unlock();
        spin_until([&] { return open_count_.load(std::memory_order_acquire) != 0; });
        lock.lock();
        if (open_.empty()) {
          ++parked_;
          wake_.wait(lock, [&] { return !open_.empty(); });
          --parked_;
        }
        continue;
      }
      Job* job = open_.front();
      const unsigned slot = job->next_slot++;
      if (--job->wanted == 0) {
        open_.pop_front();
        open_count_.fetch_sub(1, std::memory_order_relaxed);
      }
      ++job->inside;
      lock.unlock();
      std::exception_ptr failure;
      try {
        (*job->work)(slot);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (failure && !job->failure) job->failure = failure;
      if (--job->inside == 0) job->left.notify_one();
    }
  }

  // Waits up to kSpin, without the mutex, for `done` to hold.
  template <class Done>
  static void spin_until(Done&& done) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (unsigned i = 1;; ++i) {
      if (done()) return;
      relax();
      if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> open_;  // scans still wanting helpers, oldest first; guarded by mutex_
  unsigned parked_ = 0;    // workers waiting on wake_; guarded by mutex_
  std::atomic<unsigned> open_count_{0};  // open_.size(), read without the mutex while spinning

  std::mutex start_mutex_;  // serialises starting workers
  std::atomic<unsigned> started_{0};
};

}  // namespace

void run_with_helpers(unsigned helpers, ScanWork& work) {
  if (helpers == 0) {
    work(0);
    return;
  }
  Pool::get().run(helpers, work);
}

}  // namespace zelvane
