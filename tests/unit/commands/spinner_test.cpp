// The spinner's drawing loop: frames in turn, colour, the message as it is
// when a frame is drawn, and the wipe at the end.
#include "commands/spinner.h"

#include <gtest/gtest.h>

namespace zelvane::commands {
namespace {

// Runs the loop until it has drawn `frames` frames, changing the message
// after the second; gives every write.
std::vector<std::string> draw(SpinnerLoop& loop, size_t frames) {
  std::vector<std::string> writes;
  run_spinner(loop, [&](std::string_view text) {
    writes.emplace_back(text);
    if (writes.size() == 2) {
      std::lock_guard lock(loop.mu);
      loop.message = "later";
    }
    if (writes.size() == frames) {
      std::lock_guard lock(loop.mu);
      loop.stop = true;
    }
  });
  return writes;
}

TEST(Spinner, DrawsTheFramesInTurnAndWipesTheLine) {
  SpinnerLoop loop;
  loop.frames = {"|", "/", "-", "\\"};
  loop.message = "first";
  auto writes = draw(loop, 6);
  EXPECT_EQ(writes, (std::vector<std::string>{"\r\x1b[2K| first", "\r\x1b[2K/ first", "\r\x1b[2K- later",
                                              "\r\x1b[2K\\ later", "\r\x1b[2K| later", "\r\x1b[2K/ later",
                                              "\r\x1b[2K"}));
}

TEST(Spinner, ColouredFramesAreGreen) {
  SpinnerLoop loop;
  loop.frames = {"⠋", "⠙"};
  loop.coloured = true;
  loop.message = "m";
  auto writes = draw(loop, 1);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], "\r\x1b[2K\x1b[38;2;61;220;151m⠋\x1b[0m m");
}

}  // namespace
}  // namespace zelvane::commands
