// The mark of a transport thread that may block on a request's store work.
#include "mcp/handler.h"

namespace zelvane::mcp {
namespace {
thread_local bool blocking_allowed = false;
}  // namespace

BlockingAllowedHere::BlockingAllowedHere() { blocking_allowed = true; }
BlockingAllowedHere::~BlockingAllowedHere() { blocking_allowed = false; }

bool blocking_allowed_here() { return blocking_allowed; }

}  // namespace zelvane::mcp
