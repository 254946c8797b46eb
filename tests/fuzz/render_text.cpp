// Fuzz target for terminal rendering of outside text: whatever the bytes,
// the escaped form holds no control character but tab and is well-formed
// UTF-8; an event time is read or passed on unchanged; and the bytes read as
// a JSON value render as a history graph, a table and an event line without
// failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "render/event_line.h"
#include "render/event_time.h"
#include "render/history_graph.h"
#include "render/style.h"
#include "render/tables.h"
#include "zelvane/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelvane;
  using namespace zelvane::render;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  std::string safe = escape_controls(bytes);
  if (!is_valid_utf8(safe) || needs_escaping(safe)) std::abort();
  for (unsigned char c : safe)
    if ((c < 0x20 && c != '\t') || c == 0x7f) std::abort();

  std::string time = fmt_event_time(bytes);
  if (!parse_rfc3339(bytes) && time != bytes) std::abort();

  TermStyle style;
  style.width = 40;
  style.unicode = size % 2 == 0;
  style.colour = size % 3 == 0;
  style.escape_controls = true;
  Json value = Json::parse(bytes, nullptr, false);
  (void)render_log_graph(value, style);
  (void)render_branches_lines(value, style);
  (void)render_keys_lines(OperationOutput{{}, value}, false, style);

  Event event;
  event.time = std::string(bytes);
  event.client = std::string(bytes);
  event.operation = std::string(bytes);
  (void)format_event_line(event, style);
  return 0;
}
