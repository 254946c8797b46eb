// The daemon's protocol; see daemon_protocol.h.
#include "records/daemon_protocol.h"

namespace zelvane::protocol {

std::optional<Route> route_of_path(std::string_view path) {
  if (path.empty() || path == "/") return Route::kMcp;
  for (std::string_view page : kBrainPageFiles)
    if (path == page) return Route::kBrainPage;
  if (path.starts_with(route_path(Route::kBrainApi))) return Route::kBrainApi;
  for (const RouteRow& row : kRoutes)
    if (row.route != Route::kBrainApi && path == row.path) return row.route;
  return std::nullopt;
}

bool is_brain_path(std::string_view path) {
  return path == route_path(Route::kBrainPage) || path.starts_with(route_path(Route::kBrainApi));
}

std::string bearer_value(std::string_view token) { return std::string(kBearerPrefix) + std::string(token); }

std::optional<std::string_view> bearer_token(std::string_view authorization) {
  if (!authorization.starts_with(kBearerPrefix)) return std::nullopt;
  return authorization.substr(kBearerPrefix.size());
}

ordered_json cli_answer_to_json(CliAnswer answer) {
  ordered_json body = ordered_json::object();
  ordered_json lines = ordered_json::array();
  for (std::string& line : answer.text) lines.push_back(std::move(line));
  append_member(body, "text", std::move(lines));
  append_member(body, "json", std::move(answer.json));
  return body;
}

CliAnswer cli_answer_from_json(const ordered_json& body) {
  CliAnswer answer;
  if (!body.is_object()) return answer;
  if (auto it = body.find("text"); it != body.end() && it->is_array()) {
    for (const ordered_json& line : *it)
      if (line.is_string()) answer.text.push_back(line.get<std::string>());
  }
  if (auto it = body.find("json"); it != body.end()) answer.json = *it;
  return answer;
}

std::optional<std::string> error_text_of(const ordered_json& body) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find("error");
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

ordered_json fact_report_to_json(const FactReport& report) {
  ordered_json body = ordered_json::object();
  body["client"] = report.client;
  body["namespace"] = report.ns ? ordered_json(*report.ns) : ordered_json(nullptr);
  ordered_json facts = ordered_json::array();
  for (const auto& [key, state] : report.facts) facts.push_back(ordered_json::array({key, state}));
  body["facts"] = std::move(facts);
  return body;
}

FactReport fact_report_from_json(const ordered_json& body) {
  FactReport report{"unknown client", std::nullopt, {}};
  if (!body.is_object()) return report;
  if (auto it = body.find("client"); it != body.end() && it->is_string()) report.client = it->get<std::string>();
  if (auto it = body.find("namespace"); it != body.end() && it->is_string()) report.ns = it->get<std::string>();
  auto facts = body.find("facts");
  if (facts == body.end() || !facts->is_array()) return report;
  size_t looked = 0;
  for (const ordered_json& fact : *facts) {
    if (looked++ == kReportFactsLooked) break;
    if (!fact.is_array() || fact.size() < 2 || !fact[0].is_string() || !fact[1].is_string()) continue;
    const std::string& state = fact[1].get_ref<const std::string&>();
    if (state != "fresh" && state != "stale" && state != "unverified") continue;
    report.facts.emplace_back(fact[0].get<std::string>(), state);
  }
  return report;
}

}  // namespace zelvane::protocol
