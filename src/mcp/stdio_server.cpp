// The stdio transport and the session loop over it.
#include "mcp/stdio_server.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "mcp/jsonrpc.h"
#include "mcp/session.h"
#include "platform/process.h"
#include "platform/streams.h"

namespace zelvane::mcp {
namespace {

// Reads lines of at most kMaxMessageBytes; a longer line is reported once and
// its rest skipped, never kept. `wake` wakes it out of its wait; it is shared
// with the shutdown signal's callback, which may outlive the loop.
class LineReader {
 public:
  LineReader(int fd, std::shared_ptr<platform::WakePipe> wake) : fd_(fd), wake_(std::move(wake)) {}

  enum class Event { kLine, kTooLong, kEnd, kWoken };

  // The next event; for kLine, `line` holds it without its line ending.
  Event next(std::string& line) {
    for (;;) {
      if (auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
        bool skipped = skipping_;
        bool too_long = !skipped && nl > kMaxMessageBytes;
        skipping_ = false;
        if (!skipped && !too_long) line.assign(buffer_, 0, nl);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        if (skipped) continue;
        if (too_long) return Event::kTooLong;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return Event::kLine;
      }
      scanned_ = buffer_.size();
      if (buffer_.size() > kMaxMessageBytes || (skipping_ && !buffer_.empty())) {
        buffer_.clear();
        scanned_ = 0;
        if (!skipping_) {
          skipping_ = true;
          return Event::kTooLong;
        }
      }
      if (eof_) {
        if (buffer_.empty() || skipping_) return Event::kEnd;
        line.swap(buffer_);
        buffer_.clear();
        scanned_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return Event::kLine;
      }
      if (!fill()) return Event::kWoken;
    }
  }

 private:
  // Reads more input; false when woken instead.
  bool fill() {
    switch (wake_->wait_readable(fd_)) {
      case platform::Readiness::kWoken: return false;
      case platform::Readiness::kFailed: eof_ = true; return true;
      case platform::Readiness::kReadable: break;
    }
    char chunk[65536];
    auto got = platform::read_some(fd_, chunk);
    if (!got || *got == 0) {
      eof_ = true;
      return true;
    }
    buffer_.append(chunk, *got);
    return true;
  }

  int fd_;
  std::shared_ptr<platform::WakePipe> wake_;
  std::string buffer_;
  size_t scanned_ = 0;   // bytes of buffer_ known to hold no line feed
  bool skipping_ = false;
  bool eof_ = false;
};

// Writes whole lines under one lock. A failed write (the client went away)
// marks the output broken; later writes do nothing.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  bool write(const Json& message) {
    std::string text = message_text(message);
    text += '\n';
    std::lock_guard lock(mu_);
    if (broken_) return false;
    if (!platform::write_all(fd_, text)) {
      broken_ = true;
      return false;
    }
    return true;
  }

 private:
  int fd_;
  std::mutex mu_;
  bool broken_ = false;
};

// The requests still running, and the first failure of one.
class Running {
 public:
  void add() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void done(std::optional<std::string> failure) {
    std::lock_guard lock(mu_);
    if (failure && !failure_) failure_ = std::move(failure);
    --count_;
    cv_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }
  std::optional<std::string> failure() {
    std::lock_guard lock(mu_);
    return failure_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t count_ = 0;
  std::optional<std::string> failure_;
};

// Whether `request` is a tool call that the handler serves on the reading
// thread: a quick call answered there costs no hand-over to the runtime's
// threads and back, while a call that may wait long still runs beside the
// reading.
bool serves_here(Handler& handler, const Request& request) {
  if (request.method != "tools/call" || !request.params.is_object()) return false;
  auto name = request.params.find("name");
  return name != request.params.end() && name->is_string() &&
         handler.serves_on_caller(name->get_ref<const std::string&>());
}

Json internal_error(const Json& id) {
  return error_answer(id, RpcError(ErrorCode::kInternalError, "Internal error"));
}

}  // namespace

Status<std::string> run_stdio_mcp_server(platform::Runtime& runtime, std::shared_ptr<Handler> handler,
                                         const StdioOptions& options) {
  const std::string cannot_start = "cannot start the " + options.role + ": ";
  const std::string stopped = "the " + options.role + " stopped with an error: ";

  auto wake = std::make_shared<platform::WakePipe>();
  runtime.shutdown().on_fire([wake] { wake->wake(); });
  LineReader reader(options.in_fd, wake);
  LineWriter writer(options.out_fd);
  Session session(handler, options.handshake);
  session.answer_discovery_from(handler->server_info());
  auto running = std::make_shared<Running>();
  // Where a request that serves_here() runs: on this thread, to its end,
  // before the next line is read.
  boost::asio::io_context here;

  std::optional<std::string> handshake_failure;
  bool ended_by_input = false;
  std::string line;
  for (;;) {
    if (running->failure()) break;
    LineReader::Event event = reader.next(line);
    if (event == LineReader::Event::kWoken) break;
    if (event == LineReader::Event::kEnd) {
      ended_by_input = true;
      break;
    }
    if (event == LineReader::Event::kTooLong) {
      writer.write(error_answer(nullptr, RpcError(ErrorCode::kInvalidRequest,
                                                  "Invalid Request: a message may be at most 4194304 bytes")));
      continue;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = parse_message(line);
    if (!parsed.ok()) {
      if (!writer.write(error_answer(parsed.error().id, parsed.error().error))) break;
      continue;
    }
    Message message = std::move(*parsed);
    if (auto failure = session.admit(message)) {
      handshake_failure = std::move(failure);
      break;
    }
    const auto* request = std::get_if<Request>(&message);
    if (request == nullptr || Session::answer_in_order(message)) {
      // The handshake's request, discovery and notifications are settled
      // before the next line is read.
      bool handshake = request != nullptr && request->method == "initialize";
      Json id = request != nullptr ? request->id : Json(nullptr);
      auto answer = runtime.block_on(session.handle(std::move(message)));
      if (!answer.ok()) {
        writer.write(internal_error(id));
        running->add();
        running->done(answer.error());
        break;
      }
      if (*answer && !writer.write(**answer)) {
        if (handshake) handshake_failure = "writing the answer to `initialize` failed";
        break;
      }
      continue;
    }
    Json id = request->id;
    const bool on_this_thread = serves_here(*handler, *request);
    running->add();
    boost::asio::co_spawn(on_this_thread ? here : runtime.io(), session.handle(std::move(message)),
                          [&writer, running, wake, id](std::exception_ptr error, std::optional<Json> answer) {
                            if (error) {
                              writer.write(internal_error(id));
                              running->done(platform::exception_text(error));
                              wake->wake();
                              return;
                            }
                            if (answer && !writer.write(*answer)) wake->wake();
                            running->done(std::nullopt);
                          });
    if (on_this_thread) {
      BlockingAllowedHere blocking;
      here.run();
      here.restart();
    }
  }
  // A command a request started (a task's acceptance command) ends with the
  // session rather than finishing its work unseen.
  platform::kill_running_children();
  running->wait_all();

  if (handshake_failure) return Err(cannot_start + *handshake_failure);
  if (auto failure = running->failure()) return Err(stopped + *failure);
  if (ended_by_input) {
    if (auto unfinished = session.end_of_input()) return Err(cannot_start + *unfinished);
  }
  return {};
}

}  // namespace zelvane::mcp
