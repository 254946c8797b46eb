// Arbitrary bytes as the body of a daemon's answer, read as plain JSON or as
// an event stream. Beyond never crashing, the reader must keep its promises:
// - the message taken for a request id answers that id;
// - a body whose line feeds become CRLF reads the same;
// - a plain JSON answer sent as one event reads the same, however its
//   line ends are written and whether a blank priming event comes first.
// The first byte picks the request id; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "client/rpc_answer_body.h"
#include "json/text.h"
#include "platform/unicode.h"

using namespace zelvane;
using namespace zelvane::client;

namespace {

using Read = Result<nlohmann::ordered_json, AnswerBodyError>;

void same(const Read& a, const Read& b, bool same_detail) {
  if (a.ok() != b.ok()) std::abort();
  if (a.ok()) {
    if (*a != *b) std::abort();
    return;
  }
  if (a.error().kind != b.error().kind) std::abort();
  if (same_detail && a.error().detail != b.error().detail) std::abort();
}

std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Whether the reader takes the body as one JSON text.
bool begins_as_json(std::string_view body) { return platform::trim_whitespace(body).starts_with('{'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t id = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  const Read first = read_answer_body(body, std::nullopt);
  const Read answered = read_answer_body(body, id);
  if (answered.ok() && answered->is_object() && !begins_as_json(body)) {
    auto it = answered->find("id");
    if (it == answered->end() || !it->is_number_integer() || *it != id) std::abort();
  }

  if (body.find('\r') == std::string_view::npos) {
    const std::string crlf = with_crlf(body);
    // Inside a JSON text a parser's message may count columns differently.
    same(read_answer_body(crlf, id), answered, !begins_as_json(body));
  }

  if (first.ok() && begins_as_json(body)) {
    const std::string line = json_compact_text(*first);
    for (const char* prefix : {"data: ", "event: message\r\ndata:", "data:\n\n: comment\ndata:"}) {
      same(read_answer_body(prefix + line + "\n\n", std::nullopt), first, true);
    }
    auto it = first->find("id");
    if (it != first->end() && it->is_number_unsigned()) {
      same(read_answer_body("data: " + line + "\r\n\r\n", it->get<uint64_t>()), first, true);
    }
  }
  return 0;
}
