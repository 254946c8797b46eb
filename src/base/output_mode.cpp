// The process's output settings in a once-only cell.
#include "base/output_mode.h"

#include "base/once_value.h"

namespace zelvane {
namespace {

OnceValue<OutputMode>& output_mode_cell() {
  static OnceValue<OutputMode> cell;
  return cell;
}

}  // namespace

void set_command_output_mode(OutputMode mode) { output_mode_cell().set(mode); }

OutputMode command_output_mode() {
  const OutputMode* stored = output_mode_cell().peek();
  return stored ? *stored : OutputMode{2, 2};
}

}  // namespace zelvane
