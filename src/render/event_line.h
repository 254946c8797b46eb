// One line of `zelvane watch` per daemon event: presence events as a short
// sentence with a glyph, every other event as fixed-width columns whose
// operation word is coloured by what it means for the store. Pure; any
// thread.
#pragma once

#include <string>
#include <string_view>

#include "records/event.h"
#include "render/style.h"

namespace zelvane::render {

// The colour of an operation word: growth and coordination accent, removal
// and trouble warn, anything else sub.
Role operation_role(std::string_view operation);

// The event's line, without a line end. Never fails.
std::string format_event_line(const Event& event, const TermStyle& style);

}  // namespace zelvane::render
