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

Result<std::unique_ptr<Runtime>, std::string> Runtime::start(unsigned io_threads, unsigned blocking_threads) {
  if (io_threads == 0) io_threads = 1;
  std::unique_ptr<Runtime> runtime;
  try {
    runtime.reset(new Runtime(blocking_threads != 0 ? blocking_threads : io_threads));
    runtime->threads_.reserve(io_threads);
    for (unsigned i = 0; i < io_threads; ++i) {
      runtime->threads_.emplace_back([io = &runtime->io_] {
        // A handler that throws must not take the thread down with it; the
        // tasks of this program catch their own exceptions, so this is a guard.
        for (;;) {
          try {
            io->run();
            return;
          } catch (...) {
          }
        }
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
  for (auto& thread : threads_) thread.join();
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
