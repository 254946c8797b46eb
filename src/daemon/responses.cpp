/*
 * Builds complete HTTP/1.1 responses with a text or JSON body; the two error builders funnel into
 * `json_response`, so errors and answers are encoded alike.
 */
#include "daemon/responses.h"

#include <boost/beast/http/field.hpp>

#include "records/daemon_protocol.h"

namespace zelvane::daemon {

Response text_response(http::status status, std::string_view text) {
  Response res{status, 11};
  res.set(http::field::content_type, std::string(protocol::kTextContentType));
  res.body().assign(text);
  return res;
}

Response json_response(http::status status, const ordered_json& value) {
  Response res{status, 11};
  // An indent of -1 in the dump below gives one line without added white space.
  res.set(http::field::content_type, std::string(protocol::kJsonContentType));
  // Text that is not UTF-8 is replaced rather than refused: an answer is
  // always written.
  res.body() = value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  return res;
}

Response json_status_error(http::status status, std::string_view message) {
  ordered_json body = ordered_json::object();
  append_member(body, "error", std::string(message));
  return json_response(status, body);
}

Response json_error_response(std::string_view message) { return json_status_error(http::status::bad_request, message); }

// Call this last on a response: assigning a new response afterwards would drop the headers.
// `default-src 'none'` blocks each kind of resource that the policy does not list.
void add_security_headers(Response& response) {
  response.set("content-security-policy",
               "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
               "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  response.set("x-content-type-options", "nosniff");
  response.set("referrer-policy", "no-referrer");
  response.set("cache-control", "no-store");
}

}  // namespace zelvane::daemon
