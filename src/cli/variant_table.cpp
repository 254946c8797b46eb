// The fixed texts of the generic conversion. See variant_table.h.
#include "cli/variant_table.h"

namespace zelvane::cli {

ConvertError missing_argument(std::string_view id) {
  return {ParseErrorKind::kMissingRequiredArgument,
          "the following required argument was not provided: " + std::string(id)};
}

ConvertError no_subcommand() {
  return {ParseErrorKind::kMissingSubcommand, "a subcommand is required but one was not provided"};
}

ConvertError unknown_subcommand(std::string_view word) {
  return {ParseErrorKind::kInvalidSubcommand,
          "the subcommand '" + std::string(word) + "' wasn't recognized"};
}

std::string paragraphs(std::initializer_list<const char*> ps) {
  std::string out;
  for (const char* p : ps) {
    if (!out.empty()) out += "\n\n";
    out += p;
  }
  return out;
}

}  // namespace zelvane::cli
