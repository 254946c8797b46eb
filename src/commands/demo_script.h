// The scenario that `zelvane demo` plays: nine narrated chapters in which two
// scripted agents (client/demo_agent.h) resume, store a fact and a decision,
// plan and claim tasks, fork and discard with a lesson, hand off and pick up;
// then the demo changes the source file and lets two branches disagree. One
// sequential task on the demo's single-threaded runtime; every wait in it is
// a point where the demo may abandon it (its open sessions are then dropped
// without a close request).
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "client/daemon_session.h"
#include "commands/context.h"
#include "commands/output.h"
#include "json/value.h"
#include "platform/runtime.h"
#include "records/endpoint.h"
#include "zelvane/result.h"

namespace zelvane::commands {

inline constexpr size_t kDemoChapters = 9;
inline constexpr std::string_view kDemoNamespace = "shop";
// The source file, relative to the demo's repository.
inline constexpr std::string_view kDemoSourcePath = "src/auth/login.rs";
// Its text as set up, and as chapter 7 changes it.
inline constexpr std::string_view kDemoSourceText = "pub fn login(user: &str) -> Session {\n    // the entry point\n}\n";
inline constexpr std::string_view kDemoChangedSourceText =
    "pub fn login(user: &str, otp: &str) -> Session {\n    // the entry point, now with a second factor\n}\n";

struct DemoChapter {
  std::string_view title;
  std::string_view narration;
};
extern const std::array<DemoChapter, kDemoChapters> kDemoChapterTable;

// One step of the script, in the order played. An agent is 0 (the first
// label), 1 (the second) or 2 (a second session of the first label).
struct DemoStep {
  enum class Kind { Chapter, Connect, Call, Pause, ChangeSource, Close };
  Kind kind = Kind::Chapter;
  size_t agent = 0;                    // Connect, Call, Close
  size_t chapter = 0;                  // Chapter: 0 to 8
  std::string tool;                    // Call
  ordered_json arguments;              // Call: an object, keys in the order sent
  std::chrono::milliseconds pause{0};  // Pause; `fast` skips it
};
// The 56 steps of the script.
const std::vector<DemoStep>& demo_steps();

// What the scenario borrows from the demo's run; it must outlive the play.
struct DemoScript {
  Output& out;
  OutputStyle style;
  bool fast = false;
  std::array<std::string, 2> labels;
  Endpoint endpoint;
  std::filesystem::path repo_dir;
  client::TransportFactory transport = client::http_transport;
};

// Chapter `index` (0 to 8) as written: a line end, the counter "i/9" (dim),
// a blank, the title (bold sub), a line end, the narration, a line end.
std::string chapter_text(const OutputStyle& style, size_t index);

// Writes `text` on `out` under the lock on standard output. Error: the write
// error's own text.
Status<std::string> write_demo_text(Output& out, std::string_view text);

// Replaces the whole content of `path` with `text`. Error: the system's text.
Status<std::string> write_source_file(const std::filesystem::path& path, std::string_view text);

// Waits `pause` on the runtime's timer; returns at once when `fast`.
platform::Task<void> demo_pause(bool fast, std::chrono::milliseconds pause);

// The whole script: success, or the text of its first failure (a chapter
// that cannot be written, an agent's error text, or "cannot change the demo's
// source file: {}").
platform::Task<Status<std::string>> play_demo_script(const DemoScript& run);

}  // namespace zelvane::commands
