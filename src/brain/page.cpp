#include "brain/page.h"

#include <boost/beast/http/field.hpp>

#include "base/hex.h"
#include "base/sha256.h"
#include "records/daemon_protocol.h"
#include "zelvane_assets.h"

namespace zelvane::brain {
namespace {

namespace http = boost::beast::http;

struct PageSource {
  std::string_view path;
  std::string_view asset;
  std::string_view content_type;
};

// In the order of the page build id; the paths are the daemon protocol's.
constexpr PageSource kPageFiles[] = {
    {protocol::kBrainPagePath, "brain/index.html", "text/html; charset=utf-8"},
    {protocol::kBrainStylesheetPath, "brain/app.css", "text/css; charset=utf-8"},
    {protocol::kBrainScriptPath, "brain/app.js", "text/javascript; charset=utf-8"},
};

}  // namespace

std::optional<PageFile> page_file(std::string_view path) {
  for (const PageSource& file : kPageFiles) {
    if (file.path == path)
      return PageFile{file.path, file.content_type, assets::find(file.asset).value_or(std::string_view())};
  }
  return std::nullopt;
}

std::optional<daemon::Response> serve_brain_static(std::string_view path, http::verb method) {
  std::optional<PageFile> file = page_file(path);
  if (!file) return std::nullopt;
  if (method != http::verb::get)
    return daemon::text_response(http::status::method_not_allowed, "the Brain only answers GET\n");
  daemon::Response res{http::status::ok, 11};
  res.set(http::field::content_type, std::string(file->content_type));
  res.set(http::field::etag, "\"" + sha256_hex(file->body) + "\"");
  res.body().assign(file->body);
  daemon::add_security_headers(res);
  return res;
}

daemon::Response brain_html_response(std::string text) {
  daemon::Response res{http::status::ok, 11};
  res.set(http::field::content_type, "text/html; charset=utf-8");
  res.set(http::field::content_disposition, "attachment");
  res.body() = std::move(text);
  return res;
}

std::string hex_encode(std::string_view bytes) {
  return hex_text(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace zelvane::brain
