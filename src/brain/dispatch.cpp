#include "brain/dispatch.h"

#include <utility>

#include "autopilot/view.h"
#include "brain/attention.h"
#include "brain/diff_view.h"
#include "brain/entry_view.h"
#include "brain/export.h"
#include "brain/graph.h"
#include "brain/page.h"
#include "brain/search_view.h"
#include "brain/summary.h"
#include "records/daemon_protocol.h"

namespace zelvane::brain {
namespace {

namespace http = boost::beast::http;

using RouteHandler = BrainResult<ordered_json> (*)(const BrainContext&, const BrainQuery&);

struct Route {
  std::string_view name;
  RouteHandler handler;
};

constexpr Route kRoutes[] = {
    {"attention", &brain_attention}, {"entry", &brain_entry}, {"diff", &brain_diff}, {"search", &brain_search},
};

BrainReply reply_of(BrainResult<ordered_json> result) {
  if (!result) return std::move(result).error();
  return std::move(result).value();
}

class DaemonBrain final : public daemon::BrainPort {
 public:
  explicit DaemonBrain(AutopilotView autopilot) : autopilot_(std::move(autopilot)) {}

  std::optional<daemon::Response> serve_static(std::string_view path, http::verb method) const override {
    return serve_brain_static(path, method);
  }

  daemon::Response dispatch(const daemon::DaemonShared& shared, const std::string& name,
                            const std::map<std::string, std::string>& query) const override {
    BrainContext context{shared.store, shared.events, shared.tool_state, shared.port, autopilot_, history_, summaries_,
                         graphs_, flags_};
    if (!context.autopilot && shared.autopilot) {
      const autopilot::EngineContext engine{shared.store, shared.sidecar, shared.sessions, shared.events};
      context.autopilot = [engine](std::string_view ns) { return autopilot::autopilot_view(engine, ns); };
    }
    return brain_reply_response(brain_dispatch(name, context, query));
  }

 private:
  AutopilotView autopilot_;
  std::shared_ptr<HistoryCache> history_ = std::make_shared<HistoryCache>();
  std::shared_ptr<SummaryCache> summaries_ = std::make_shared<SummaryCache>();
  std::shared_ptr<GraphCache> graphs_ = std::make_shared<GraphCache>();
  std::shared_ptr<FlagCache> flags_ = std::make_shared<FlagCache>();
};

}  // namespace

BrainReply brain_dispatch(std::string_view name, const BrainContext& context, const BrainQuery& query) {
  for (const Route& route : kRoutes) {
    if (route.name == name) return reply_of(route.handler(context, query));
  }
  if (name == "summary") return brain_summary_reply(context, query);
  if (name == "graph") return brain_graph_reply(context, query);
  if (name == "export") return brain_export(context, query);
  return BrainError{404, "no such route"};
}

daemon::Response brain_reply_response(const BrainReply& reply) {
  if (const auto* value = std::get_if<ordered_json>(&reply)) return daemon::json_response(http::status::ok, *value);
  if (const auto* text = std::get_if<BrainJsonText>(&reply)) {
    daemon::Response res{http::status::ok, 11};
    res.set(http::field::content_type, std::string(protocol::kJsonContentType));
    res.body() = *text->text;
    return res;
  }
  if (const auto* html = std::get_if<BrainHtml>(&reply)) return brain_html_response(html->text);
  const BrainError& error = std::get<BrainError>(reply);
  return daemon::json_status_error(static_cast<http::status>(error.status), error.message);
}

std::shared_ptr<const daemon::BrainPort> make_brain_port(AutopilotView autopilot) {
  return std::make_shared<DaemonBrain>(std::move(autopilot));
}

}  // namespace zelvane::brain
