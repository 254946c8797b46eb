// The build id of the Brain's page files: what the endpoint file and the
// page report, so a page can tell that the program behind it changed. Any
// thread may call these.
#pragma once

#include <string>
#include <string_view>

namespace zelvane {

// The first 12 characters of sha256_hex of the three page bodies joined
// without separator (the page, then its style, then its script).
std::string compute_page_build_id(std::string_view page, std::string_view style, std::string_view script);

// The page build id of this program's compiled-in Brain files, computed once:
// the assets "brain/index.html", "brain/app.css" and "brain/app.js" (a file
// not compiled in counts as empty).
const std::string& page_build_id();

}  // namespace zelvane
