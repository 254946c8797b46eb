// The instructions a client gets in the answer to `initialize`, and the five
// prompts of the compiled-in prompts document: their listing and their
// rendering for a session's namespace. Pure functions over documents parsed
// once per process; any thread.
#pragma once

#include <string>
#include <string_view>

#include "mcp/jsonrpc.h"
#include "zelvane/result.h"

namespace zelvane::mcp {

// The base text, an empty line, and the paragraph naming `ns`.
std::string server_instructions(std::string_view ns);

// The `prompts` array of a `prompts/list` answer, in document order (empty
// when the document does not read).
Json prompt_list_json();

// The answer to `prompts/get` for prompt `name` with the request's
// `arguments` (null when none) in namespace `ns`, or the text "there is no
// prompt `{}`; the prompts are: {}".
Result<Json, std::string> render_prompt(std::string_view name, const Json& arguments, std::string_view ns);

}  // namespace zelvane::mcp
