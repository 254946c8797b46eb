/*
 * Turns a request's head into a `RouteDecision` in a fixed order: Host, path and query, public
 * routes, token, then the effects. Each failed step returns early with its refusal, so the
 * activity stamp and the shutdown signal come only after the token check. The helpers work on text
 * alone and share no state.
 */
#include "daemon/router.h"

#include <boost/beast/http/field.hpp>

namespace zelvane::daemon {
namespace {

std::optional<std::string_view> first_header(const http::request_header<>& head, http::field field) {
  auto it = head.find(field);
  if (it == head.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// Bytes of 0x80 and above fail as well, so a value holding UTF-8 letters is refused whole.
bool visible_or_tab(std::string_view text) {
  for (unsigned char c : text)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

}  // namespace

// The port is required. With port 7000, ` LocalHost:7000 ` is trimmed and lowered to
// `localhost:7000` and passes, while `localhost` alone does not.
bool host_allowed(std::optional<std::string_view> host, uint16_t port) {
  if (!host || !visible_or_tab(*host)) return false;
  std::string_view v = *host;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  std::string lower(v);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string suffix = ":" + std::to_string(port);
  return lower == "127.0.0.1" + suffix || lower == "localhost" + suffix;
}

std::string presented_token(std::optional<std::string_view> authorization) {
  if (!authorization || !visible_or_tab(*authorization)) return {};
  return std::string(protocol::bearer_token(*authorization).value_or(std::string_view()));
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char acc = 0;
  // The differing bits are gathered without an early exit: `a` (0x61) against `c` (0x63) leaves
  // 0x02 in `acc`, and no later byte can clear it.
  for (size_t i = 0; i < a.size(); ++i) acc |= static_cast<unsigned char>(a[i] ^ b[i]);
  return acc == 0;
}

bool is_read_route(std::string_view path) {
  const std::optional<protocol::Route> route = protocol::route_of_path(path);
  // True for routes that need no token as well; false for an unknown path.
  return route && protocol::route_row(*route).token != protocol::TokenClass::kFull;
}

std::string target_path(std::string_view target) {
  std::string_view rest = target;
  if (auto q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (rest.starts_with("/")) return std::string(rest);
  // Absolute form: scheme "://" authority [path].
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    std::string_view after = rest.substr(scheme + 3);
    auto slash = after.find('/');
    return slash == std::string_view::npos ? std::string("/") : std::string(after.substr(slash));
  }
  return {};  // authority form ("host:port") or "*": no path
}

std::optional<std::string> target_query(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  // `/a?` gives an empty text, whereas `/a` gives nothing.
  return std::string(target.substr(q + 1));
}

RouteDecision route_request(const DaemonShared& shared, const http::request_header<>& head) {
  RouteDecision d;
  std::string_view target(head.target().data(), head.target().size());
  if (!host_allowed(first_header(head, http::field::host), shared.port)) return d;  // BadHost
  d.path = target_path(target);
  d.query = target_query(target);
  const std::optional<protocol::Route> route = protocol::route_of_path(d.path);
  // Without a match `route` keeps its default, so `kind` must be read first.
  if (route) d.route = *route;
  if (route && protocol::route_row(*route).token == protocol::TokenClass::kNone) {
    d.kind = RouteKind::Routed;
    return d;
  }
  std::string token = presented_token(first_header(head, http::field::authorization));
  bool full = constant_time_equal(token, shared.token);
  bool read = constant_time_equal(token, shared.read_token);
  if (!full) {
    if (!read) {
      d.kind = RouteKind::MissingToken;
      return d;
    }
    // An unknown path is not a read route, so the read-only token gets this refusal there and not
    // `NotFound`.
    if (!is_read_route(d.path)) {
      d.kind = RouteKind::ReadOnlyToken;
      return d;
    }
  }
  // A request that may go on keeps the daemon awake; refused ones never do.
  if (!is_read_route(d.path)) shared.activity->stamp();
  d.kind = route ? RouteKind::Routed : RouteKind::NotFound;
  if (route == protocol::Route::kShutdown) shared.shutdown->fire();
  return d;
}

}  // namespace zelvane::daemon
