// The dispatcher's pair of output settings, stored once per process and read
// by whoever writes to the terminal. Any thread may call these.
#pragma once

#include <array>
#include <cstdint>

namespace zelvane {

// Each setting is 0, 1 or 2: the colour choice of the command line ("auto" 0,
// "always" 1, "never" 2) and a second setting.
using OutputMode = std::array<uint8_t, 2>;
// Stores the pair once per process; a later call leaves the first pair.
void set_command_output_mode(OutputMode mode);
// The stored pair, or {2, 2} while none is stored.
OutputMode command_output_mode();

}  // namespace zelvane
