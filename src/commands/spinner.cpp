// The progress spinner; see spinner.h.
#include "commands/spinner.h"

#include <chrono>
#include <functional>

#include "commands/output.h"
#include "platform/env.h"

namespace zelvane::commands {
namespace {

const std::vector<std::string> kAsciiFrames = {"|", "/", "-", "\\"};
const std::vector<std::string> kBrailleFrames = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

void write_stderr(std::string_view text) {
  std::lock_guard lock(stderr_lock());
  (void)stderr_output().write(text);
}

}  // namespace

void run_spinner(SpinnerLoop& loop, const std::function<void(std::string_view)>& write) {
  for (size_t tick = 0;; ++tick) {
    std::string frame = loop.frames[tick % loop.frames.size()];
    if (loop.coloured) frame = "\x1b[38;2;61;220;151m" + frame + "\x1b[0m";
    std::string message;
    {
      std::lock_guard lock(loop.mu);
      message = loop.message;
    }
    write("\r\x1b[2K" + frame + " " + message);
    std::unique_lock lock(loop.mu);
    if (loop.wake.wait_for(lock, std::chrono::milliseconds(90), [&] { return loop.stop; })) break;
  }
  write("\r\x1b[2K");
}

Spinner::Spinner(render::ColourMode mode, std::string message, bool line_when_still) {
  loop_.message = std::move(message);
  const render::ColourSupport support = render::colour_support(platform::Env::system());
  if (mode.kind == render::OutputKind::kServer) return;  // quiet
  if (mode.kind == render::OutputKind::kText && render::spinner_allowed(mode, support)) {
    loop_.frames = support.modern_terminal ? kBrailleFrames : kAsciiFrames;
    loop_.coloured = true;
    thread_ = std::thread([this] { run_spinner(loop_, write_stderr); });
    return;
  }
  if (line_when_still) write_stderr("zelvane: " + loop_.message + "\n");
}

Spinner::~Spinner() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(loop_.mu);
    loop_.stop = true;
  }
  loop_.wake.notify_all();
  thread_.join();
}

void Spinner::set_message(std::string message) {
  if (thread_.joinable()) {
    std::lock_guard lock(loop_.mu);
    loop_.message = std::move(message);
    return;
  }
  write_stderr("zelvane: " + message + "\n");
}

}  // namespace zelvane::commands
