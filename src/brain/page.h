// The Brain's page files as the daemon serves them (the page, its stylesheet
// and its script, compiled into the program), the download answer of an
// export, and the hexadecimal text of bytes. The files need no token and are
// the same for the life of the program. Pure; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/beast/http/verb.hpp>

#include "daemon/responses.h"

namespace zelvane::brain {

// One page file: its path, content type and compiled-in body.
struct PageFile {
  std::string_view path;
  std::string_view content_type;
  std::string_view body;
};

// The page file at exactly this request path, or nothing.
std::optional<PageFile> page_file(std::string_view path);

// Nothing when the path is not a page file. Else 405 "the Brain only answers
// GET\n" (plain text, no security headers) for any method but GET, and 200
// with the file, its content type, its entity tag (the body's SHA-256 in
// double quotes) and the security headers for GET. Request headers are not
// looked at.
std::optional<daemon::Response> serve_brain_static(std::string_view path, boost::beast::http::verb method);

// 200, "text/html; charset=utf-8", content-disposition "attachment", the text
// as body; the caller adds the security headers.
daemon::Response brain_html_response(std::string text);

// Each byte as two lowercase hexadecimal digits, in order.
std::string hex_encode(std::string_view bytes);

}  // namespace zelvane::brain
