// Option default texts from the defaults of the fields they fill.
#include "cli/default_texts.h"

#include <charconv>
#include <cstdint>

#include "base/once_value.h"
#include "cli/command.h"

namespace zelvane {
namespace {

// Turns numeric defaults of command records into the text shown to users. default_value_text picks
// a cell by enumerator, and the cell formats one member of a default-constructed record through
// integer_text or float_text, so changing the field's default changes the text too.
std::string integer_text(uint64_t v) { return std::to_string(v); }

// The shortest text that reads back as `v` ("1000" for 1000.0).
std::string float_text(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

const std::string& default_value_text(DefaultValue which) {
  // Cells stand in the order of the DefaultValue enumerators, which index this array without a
  // range check: kPersistHalfLife is 3 and yields "1000". A new enumerator needs its cell at the
  // same position.
  static OnceValue<std::string> cells[] = {
      OnceValue<std::string>([] { return integer_text(task_action::Claim{}.lease); }),
      OnceValue<std::string>([] { return integer_text(PersistArgs{}.retention); }),
      OnceValue<std::string>([] { return integer_text(PersistArgs{}.idle_timeout); }),
      OnceValue<std::string>([] { return float_text(PersistArgs{}.half_life); }),
      OnceValue<std::string>([] { return integer_text(command::Search{}.k); }),
      OnceValue<std::string>([] { return integer_text(command::Find{}.k); }),
      OnceValue<std::string>([] { return integer_text(command::CrashWriter{}.limit); }),
      OnceValue<std::string>([] { return integer_text(command::Serve{}.port); }),
      OnceValue<std::string>([] { return integer_text(command::Serve{}.session_timeout); }),
  };
  return cells[static_cast<size_t>(which)].get();
}

}  // namespace zelvane
