// The response builders that every route of the daemon uses, and the Brain's
// security headers. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "json/value.h"

namespace zelvane::daemon {

namespace http = boost::beast::http;
using Response = http::response<http::string_body>;

// The body is the text; one header, the plain-text content type.
Response text_response(http::status status, std::string_view text);
// The body is the value as compact JSON; one header, the JSON content type.
Response json_response(http::status status, const ordered_json& value);
// 400 with {"error": message}.
Response json_error_response(std::string_view message);
// {"error": message} with the given status.
Response json_status_error(http::status status, std::string_view message);

// Sets the four headers every Brain answer carries, each replacing a header
// of that name.
void add_security_headers(Response& response);

}  // namespace zelvane::daemon
