// Waking a coroutine from any thread.
#include "platform/wakeup.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zelvane::platform {

void Wakeup::notify() {
  if (pending_.exchange(true, std::memory_order_acq_rel)) return;  // a wake is on its way already
  asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
}

asio::awaitable<void> Wakeup::wait(asio::steady_timer::duration limit) {
  if (pending_.exchange(false, std::memory_order_acq_rel)) co_return;
  if (limit == asio::steady_timer::duration::max()) timer_.expires_at(asio::steady_timer::time_point::max());
  else timer_.expires_after(limit);
  boost::system::error_code ignored;
  co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  (void)pending_.exchange(false, std::memory_order_acq_rel);  // an RMW, so a racing notify is seen
}

}  // namespace zelvane::platform
