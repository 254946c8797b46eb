// The standard descriptors of a process that was started with some of them
// closed. Call once at the start of a command, before anything else opens a
// file; any thread, but nothing may open files meanwhile.
#pragma once

namespace zelvane::platform {

// Opens /dev/null for reading on whichever of descriptors 0, 1 and 2 is
// closed, so that no file the command opens later takes its place: a
// server's log never becomes its standard output, reading a closed input
// ends at once, and writing to a closed output still fails (EBADF).
void open_closed_standard_descriptors();

}  // namespace zelvane::platform
