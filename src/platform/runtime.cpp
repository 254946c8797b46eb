// The asynchronous runtime's threads and the shutdown signal.
#include "platform/runtime.h"

#include <stdexcept>
#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

namespace zelvane::platform {

bool ShutdownSignal::fire() {
  std::map<uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(mu_);
    if (fired_.load(std::memory_order_relaxed)) return false;
    fired_.store(true, std::memory_order_release);
    callbacks.swap(callbacks_);
  }
  for (auto& [id, callback] : callbacks) callback();
  return true;
}

uint64_t ShutdownSignal::on_fire(std::function<void()> callback) {
  {
    std::lock_guard lock(mu_);
    if (!fired_.load(std::memory_order_relaxed)) {
      const uint64_t id = next_id_++;
      callbacks_.emplace(id, std::move(callback));
      return id;
    }
  }
  callback();
  return 0;
}

void ShutdownSignal::forget(uint64_t id) {
  std::lock_guard lock(mu_);
  callbacks_.erase(id);
}

Task<void> ShutdownSignal::wait() {
  if (fired()) co_return;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        // The handler is move-only; the callback list holds copyable ones.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        on_fire([shared] {
          auto executor = asio::get_associated_executor(*shared);
          asio::post(executor, [shared]() mutable { std::move(*shared)(); });
        });
      },
      asio::use_awaitable);
}

unsigned Runtime::default_io_threads() {
  unsigned cores = std::thread::hardware_concurrency();
  if (cores < 2) return 2;
  return cores > 4 ? 4 : cores;
}

Runtime::Runtime(unsigned blocking_threads) : work_(io_.get_executor()), pool_(blocking_threads) {}

namespace {

thread_local bool t_connection_thread = false;

// Serves `io` until it is stopped. A handler that throws must not take the
// thread down with it; the tasks of this program catch their own exceptions,
// so this is a guard.
void serve(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
    }
  }
}

}  // namespace

bool Runtime::on_connection_thread() { return t_connection_thread; }

asio::io_context& Runtime::connection_io() {
  if (connection_ios_.empty()) return io_;
  return *connection_ios_[next_connection_.fetch_add(1, std::memory_order_relaxed) % connection_ios_.size()];
}

Result<std::unique_ptr<Runtime>, std::string> Runtime::start(unsigned io_threads, unsigned blocking_threads,
                                                             unsigned connection_threads) {
  if (io_threads == 0) io_threads = 1;
  std::unique_ptr<Runtime> runtime;
  try {
    runtime.reset(new Runtime(blocking_threads != 0 ? blocking_threads : io_threads));
    // The contexts exist before any thread runs, so that connection_io()
    // never sees the list change.
    for (unsigned i = 0; i < connection_threads; ++i) {
      runtime->connection_ios_.push_back(std::make_unique<asio::io_context>(1));
      runtime->connection_work_.emplace_back(runtime->connection_ios_.back()->get_executor());
      // A timer makes the context's reactor now, with its descriptors: an
      // idle process then holds the same descriptors before and after load.
      asio::steady_timer reactor(*runtime->connection_ios_.back());
    }
    runtime->threads_.reserve(io_threads);
    for (unsigned i = 0; i < io_threads; ++i) runtime->threads_.emplace_back([io = &runtime->io_] { serve(*io); });
    runtime->connection_threads_.reserve(connection_threads);
    for (auto& io : runtime->connection_ios_) {
      runtime->connection_threads_.emplace_back([io = io.get()] {
        t_connection_thread = true;
        serve(*io);
      });
    }
  } catch (const std::exception& e) {
    // Dropping the runtime joins the threads that did start.
    return Err("cannot start the async runtime: " + std::string(e.what()));
  }
  return runtime;
}

Runtime::~Runtime() {
  shutdown_.fire();
  work_.reset();
  io_.stop();
  for (auto& work : connection_work_) work.reset();
  for (auto& io : connection_ios_) io->stop();
  for (auto& thread : threads_) thread.join();
  for (auto& thread : connection_threads_) thread.join();
  pool_.join();
}

Status<std::string> Runtime::block_on(Task<void> task) {
  auto handover = std::make_shared<detail::Handover<bool>>();
  asio::co_spawn(io_, std::move(task), [handover](std::exception_ptr error) {
    std::lock_guard lock(handover->mu);
    if (error) {
      handover->failed = true;
      handover->error = exception_text(error);
    }
    handover->done = true;
    handover->cv.notify_all();
  });
  std::unique_lock lock(handover->mu);
  handover->cv.wait(lock, [&] { return handover->done; });
  if (handover->failed) return Err(std::move(handover->error));
  return {};
}

std::string exception_text(const std::exception_ptr& error, std::string_view unknown) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(unknown);
  }
}

}  // namespace zelvane::platform
