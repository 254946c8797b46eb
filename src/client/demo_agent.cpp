// The demo's scripted MCP clients; see demo_agent.h.
#include "client/demo_agent.h"

#include <fmt/format.h>

#include "client/proxy_reports.h"
#include "client/write_step.h"
#include "platform/env.h"
#include "records/compiled_in.h"

namespace zelvane::client {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The reason of a result flagged as an error: the text of its first content item.
std::string failure_reason(const ordered_json& result) {
  auto content = result.find("content");
  if (content != result.end() && content->is_array() && !content->empty()) {
    const ordered_json& first = content->front();
    if (first.is_object()) {
      if (auto text = first.find("text"); text != first.end() && text->is_string()) return text->get<std::string>();
    }
  }
  return "no reason given";
}

}  // namespace

std::string client_mcp_name(std::string_view label, const std::vector<toml::Client>& clients) {
  for (const toml::Client& client : clients) {
    if (!equal_ignoring_ascii_case(client.display, label)) continue;
    if (client.mcp_names.empty()) break;
    std::string name = client.mcp_names.front();
    while (!name.empty() && name.back() == '*') name.pop_back();
    return name;
  }
  return std::string(label);
}

std::string client_mcp_name(std::string_view label) { return client_mcp_name(label, toml::registry_client_list()); }

Task<Result<DemoAgent, std::string>> agent_connect(const Endpoint& endpoint, std::string label, std::string ns,
                                                   std::filesystem::path root, TransportFactory transport) {
  std::string client = client_mcp_name(label);
  // Named, not temporaries: g++ 12 may destroy a temporary of a co_await
  // expression twice.
  ConnectRequest request{ns, client, fmt::format("fake-{}-{}", client, platform::Env::system().process_id())};
  auto opened = co_await connect_daemon_session(endpoint, std::move(request), std::move(transport));
  if (!opened) co_return Err(fmt_daemon_error(opened.error()));
  co_return DemoAgent{std::move(*opened), std::move(label), std::move(client), std::move(ns), std::move(root),
                      std::make_shared<upkeep::SourceHashCache>()};
}

Task<Result<ordered_json, std::string>> agent_call_tool(DemoAgent& agent, std::string tool, ordered_json arguments) {
  WriteStep step(agent.root, *agent.hashes);
  // The demo's tasks carry no acceptance command: a done goes as it is.
  (void)step.prepare_tool_call(tool, arguments, agent.ns);
  ordered_json call = ordered_json::object();
  call["name"] = tool;
  call["arguments"] = std::move(arguments);
  auto result = co_await call_daemon_tool(*agent.session, call);
  if (!result) co_return Err(fmt_daemon_error(result.error()));
  ordered_json value = nullptr;
  if (result->is_object()) {
    if (auto flag = result->find("isError"); flag != result->end() && *flag == true)
      co_return Err(fmt::format("`{}` failed: {}", tool, failure_reason(*result)));
    if (auto content = result->find("structuredContent"); content != result->end()) value = *content;
  }
  if (auto report = step.fact_report(value, agent.client, agent.ns)) co_await post_fact_report(*agent.session, *report);
  co_return value;
}

Task<void> agent_close(DemoAgent agent) { co_await close_daemon_session(*agent.session); }

}  // namespace zelvane::client
