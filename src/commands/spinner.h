// The progress spinner on standard error while a slow step runs (starting the
// daemon and reading the store): a turning frame and a message on one line,
// redrawn every 90 ms by a thread of its own and wiped when the spinner is
// dropped. Where it may not draw (not a terminal, TERM=dumb, colour not
// allowed, --json) it writes its message once as a plain "zelvane: " line
// instead. A Spinner belongs to the thread that made it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "render/style.h"

namespace zelvane::commands {

// The drawing loop: one frame every 90 ms until `stop` is set (under `mu`,
// with `wake` notified), then the line is wiped. `write` writes one piece of
// text to standard error whole.
struct SpinnerLoop {
  std::vector<std::string> frames;
  bool coloured = false;
  std::mutex mu;
  std::condition_variable wake;
  std::string message;  // guarded by mu
  bool stop = false;    // guarded by mu
};
void run_spinner(SpinnerLoop& loop, const std::function<void(std::string_view)>& write);

class Spinner {
 public:
  // `line_when_still`: without drawing, the message is written once as a line.
  Spinner(render::ColourMode mode, std::string message, bool line_when_still);
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // Drawing: the next frame shows `message`; else it is written as a line.
  void set_message(std::string message);

 private:
  SpinnerLoop loop_;
  std::thread thread_;
};

}  // namespace zelvane::commands
