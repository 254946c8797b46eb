// The default values of options as the grammar, the help and the completions
// show them. Each comes from the default of the field it fills (the record's
// declaration in cli/command.h or records/persist_args.h is the one place a
// default is written) and is built once. Any thread may call these.
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

// The option defaults that are numbers.
enum class DefaultValue {
  kTaskTimeout,      // "300"  (the lease of `task claim`)
  kPersistRetention, // "10000" (persistence options)
  kPersistIdle,      // "600"  (persistence options)
  kPersistHalfLife,  // "1000" (persistence options; the float 1000.0)
  kCommandTen,       // "10"   (`search --k`)
  kCommandTenOther,  // "10"   (`find --k`; a cell of its own)
  kCommandHundredThousand,  // "100000" (`crash-writer --limit`)
  kCommandZero,      // "0"    (`serve --port`)
  kCommandHalfHour,  // "1800" (`serve --session-timeout`)
};
const std::string& default_value_text(DefaultValue which);

}  // namespace zelvane
