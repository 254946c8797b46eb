// The process's descriptor table as a server sees it: its limit raised as far
// as the system allows, and a spare descriptor for the moment it is full.
// Call raise_open_file_limit once at start; a SpareDescriptor belongs to the
// one task that accepts connections.
#pragma once

#include <cstdint>

namespace zelvane::platform {

// Raises the soft limit on open files to the hard limit; the soft limit now
// in force (the old one when it could not be raised).
uint64_t raise_open_file_limit();

// One descriptor (on /dev/null) kept in reserve. With the table full, a
// pending connection can then still be taken off the listener and closed at
// once, instead of waiting there while accept fails over and over.
class SpareDescriptor {
 public:
  SpareDescriptor();
  ~SpareDescriptor();
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;

  // When a connection waits on the listening socket `listener`: lets the
  // spare go, accepts that connection, closes it, and takes the spare back.
  // Never waits.
  void shed_one_connection(int listener);

 private:
  int fd_ = -1;
};

}  // namespace zelvane::platform
