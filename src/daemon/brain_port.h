// The Brain as the daemon reaches it: the page files and the JSON routes are
// built above the daemon, which declares here what it needs of them; `serve`
// hands the daemon an implementation when it starts it. A daemon without one
// answers the Brain's paths 501. The implementation is shared by every
// connection and must be safe to call from any thread at once.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/verb.hpp>

#include "daemon/responses.h"
#include "daemon/shared.h"

namespace zelvane::daemon {

class BrainPort {
 public:
  virtual ~BrainPort() = default;

  // The answer for one of the page files ("/brain", "/brain/app.css",
  // "/brain/app.js"; `path` without its query) asked with `method`; nothing
  // when the path is not a page file. Called on an I/O thread: no store work.
  virtual std::optional<Response> serve_static(std::string_view path, http::verb method) const = 0;

  // The whole answer of the JSON route `name` (the text after "/brain/", one
  // of the route names) for a GET with the decoded query, security headers
  // left to the caller. Runs on the blocking pool; may read the store and the
  // daemon's live tables but changes nothing.
  virtual Response dispatch(const DaemonShared& shared, const std::string& name,
                            const std::map<std::string, std::string>& query) const = 0;
};

}  // namespace zelvane::daemon
