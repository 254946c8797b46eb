// The event-stream follower; see event_follow.h.
#include "client/event_follow.h"

#include "platform/unicode.h"
#include "records/event.h"
#include "render/event_line.h"
#include "render/text.h"

namespace zelvane::client {
namespace {

std::string rgb(const render::TermStyle& style, int r, int g, int b, std::string_view text) {
  if (!style.colour) return std::string(text);
  return "\x1b[38;2;" + std::to_string(r) + ";" + std::to_string(g) + ";" + std::to_string(b) + "m" +
         std::string(text) + "\x1b[0m";
}

std::string text_or_question(const ordered_json& object, const char* key) {
  if (object.is_object()) {
    if (auto it = object.find(key); it != object.end() && it->is_string()) return it->get<std::string>();
  }
  return "?";
}

}  // namespace

std::string daemon_status_text(const ordered_json& greeting, const std::filesystem::path& data_dir,
                               const render::TermStyle& style) {
  std::string port = "null";
  if (auto it = greeting.find("port"); it != greeting.end()) port = it->dump();
  const std::string address = "127.0.0.1:" + port + ", version " + text_or_question(greeting, "version") +
                              ", store " + render::native_path_text(data_dir);
  std::string text = rgb(style, 61, 220, 151, style.unicode ? "●" : "*") + " " +
                     rgb(style, 158, 179, 194, "daemon connected") + " " + rgb(style, 28, 114, 147, address) + "\n";
  auto clients = greeting.find("clients");
  if (clients != greeting.end() && clients->is_array() && !clients->empty()) {
    text += "  clients connected: ";
    bool first = true;
    for (const ordered_json& client : *clients) {
      if (!first) text += ", ";
      first = false;
      text += text_or_question(client, "client") + " (" + text_or_question(client, "namespace") + ")";
    }
    text += "\n";
  } else {
    text += "  " + rgb(style, 28, 114, 147, "no clients connected yet") + "\n";
  }
  return text;
}

boost::asio::awaitable<Status<std::string>> watch_events_body(DaemonClient& client, const WriteOutput& write,
                                                              bool json, std::filesystem::path data_dir,
                                                              render::TermStyle style, FollowState& state) {
  HttpRequest request = daemon_json_request(protocol::route_path(protocol::Route::kEvents), http::verb::get,
                                            client.token(), std::string());
  auto opened = co_await client.transport().open_stream(std::move(request));
  if (!opened) co_return Err("cannot reach the daemon on port " + std::to_string(client.port()) + ": " +
                             opened.error().text);
  std::unique_ptr<HttpStream> stream = std::move(opened).value();
  if (stream->status() < 200 || stream->status() > 299)
    co_return Err("the daemon answered HTTP " + std::to_string(stream->status()));

  std::string buffer;
  for (;;) {
    auto piece = co_await stream->next();
    if (!piece) co_return Err("the stream broke: " + piece.error().text);
    if (!*piece) co_return Status<std::string>{};
    buffer += **piece;
    size_t start = 0;
    for (size_t newline; (newline = buffer.find('\n', start)) != std::string::npos; start = newline + 1) {
      const std::string line = platform::utf8_lossy(std::string_view(buffer).substr(start, newline - start));
      if (line.empty()) continue;
      ordered_json value = ordered_json::parse(line, nullptr, false);
      if (value.is_discarded()) continue;
      const bool greeting = value.is_object() && value.value("kind", ordered_json()) == "hello";
      std::string out;
      if (json) {
        out = line + "\n";
      } else if (greeting) {
        out = daemon_status_text(value, data_dir, style);
      } else if (auto event = event_from_value(value)) {
        out = render::format_event_line(*event, style) + "\n";
      }
      if (!out.empty()) {
        if (auto written = write(out); !written) {
          state.write_error = written.error();
          co_return Status<std::string>{};
        }
      }
      if (!greeting) ++state.seen;
      if (state.limit && state.seen >= *state.limit) co_return Status<std::string>{};
    }
    buffer.erase(0, start);
  }
}

}  // namespace zelvane::client
