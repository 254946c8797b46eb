// The receiving end of the tool layer's events: the daemon's broadcast to the
// subscribers of its event stream. Implemented by the daemon; in-process sessions have
// none. Any thread may send; a send never blocks on a subscriber.
#pragma once

#include "records/event.h"

namespace zelvane::tools {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // False when nobody received the event (callers drop that silently).
  virtual bool send(const Event& event) = 0;
};

}  // namespace zelvane::tools
