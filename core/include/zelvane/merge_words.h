// The words of the merge policies, in the order of `MergePolicy`
// (zelvane/merge.h): what the command line, the tool schemas and the replies
// spell. Constants; any thread.
#pragma once

#include <string_view>

namespace zelvane {

inline constexpr std::string_view kMergePolicyWords[] = {"fail", "ours", "theirs"};

}  // namespace zelvane
