// The threads that help vector search scan: a process-wide set of workers,
// started on first use and kept, each parked until a scan asks for help.
// The caller always takes part itself and never waits for a worker that has
// not started on its scan, so a scan finishes even when every worker is busy
// elsewhere (or none could be started). Any thread may call run, several at
// once; a forked child starts a set of its own.
#pragma once

#include <cstddef>

namespace zelvane {

// A call to make on each thread that takes part in one scan: `slot` is 0 on
// the caller and 1, 2, ... on the workers that join, each slot used once.
class ScanWork {
 public:
  virtual void operator()(unsigned slot) = 0;

 protected:
  ~ScanWork() = default;
};

// Calls work(0) on this thread and work(1) .. work(helpers) on as many
// workers as join while this thread is busy with work(0); returns once every
// call that started has returned. A worker that joins late finds nothing left
// to do only if `work` shares its tasks out as it goes (the scan claims its
// blocks from a counter), which is what lets the caller start at once. The
// first exception any call threw is rethrown here, after all have returned.
void run_with_helpers(unsigned helpers, ScanWork& work);

}  // namespace zelvane
