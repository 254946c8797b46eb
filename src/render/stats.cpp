// The stats report.
#include "render/stats.h"

#include "tools/events.h"

namespace zelvane::render {
namespace {

std::string n(const Json& counters, std::string_view field) { return std::to_string(count_or_zero(counters, field)); }

void append_counters(std::vector<std::string>& out, const Json& c) {
  out.push_back("  briefings  " + n(c, "briefings") + " served, " + n(c, "briefing_bytes") + " bytes (about " +
                std::to_string(token_estimate(count_or_zero(c, "briefing_bytes"))) + " tokens), against " +
                n(c, "memory_bytes") + " bytes of memory");
  out.push_back("  lessons    " + n(c, "lessons_recorded") + " recorded, " + n(c, "lessons_served") +
                " served in briefings");
  out.push_back("  facts      " + n(c, "facts_fresh") + " fresh, " + n(c, "facts_stale") + " stale, " +
                n(c, "facts_unverified") + " unverified when served");
  out.push_back("  tasks      " + n(c, "claims") + " claimed, " + n(c, "claim_conflicts") +
                " claims refused because another had it");
  out.push_back("  handoffs   " + n(c, "handoffs_picked_up") + " picked up from another session through a briefing");
  out.push_back("  finds      " + n(c, "finds"));
}

}  // namespace

uint64_t token_estimate(uint64_t bytes) { return bytes / 4 + (bytes % 4 != 0 ? 1 : 0); }

std::vector<std::string> counters_lines(const Json& counters) {
  std::vector<std::string> out;
  append_counters(out, counters);
  return out;
}

std::vector<std::string> render_stats_lines(const Json& stats, const TermStyle& style) {
  static const Json kNull;
  std::vector<std::string> out;
  out.push_back(paint_bold(style, Role::kSub, "all projects"));
  const Json* total = member(stats, "total");
  append_counters(out, total ? *total : kNull);
  if (const Json* projects = member(stats, "projects"); projects && projects->is_object()) {
    for (const auto& [project, clients] : projects->items()) {
      if (!clients.is_object()) continue;
      for (const auto& [client, counters] : clients.items()) {
        out.emplace_back();
        std::string heading;
        append_bold(heading, style, Role::kSub, shown(style, project));
        heading += "  ";
        append_painted(heading, style, Role::kDim, shown(style, tools::client_display_name(client)));
        out.push_back(std::move(heading));
        append_counters(out, counters);
      }
    }
  }
  out.emplace_back();
  out.push_back(paint(style, Role::kDim, "tokens are an estimate: bytes divided by 4, rounded up"));
  return out;
}

}  // namespace zelvane::render
