// Fuzz target over the JSON record readers: every text-mode reader on the
// raw bytes (a refusal must carry a position; a sidecar state that reads must
// read back the same after writing), and the value-mode readers on whatever
// nlohmann-json parses from the same bytes (an autopilot request too, which
// must read back the same after writing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/call.h"
#include "json/record.h"
#include "records/acceptance.h"
#include "records/daemon_protocol.h"
#include "records/endpoint.h"
#include "records/event.h"
#include "records/persist_args.h"
#include "records/plan_task.h"
#include "records/sidecar.h"

namespace {

using namespace zelvane;

constexpr std::string_view kVariants[] = {
    "Put",  "Get",      "Del",    "Ls",     "Search",  "Fork",        "Merge",  "Discard", "Find",
    "Task", "Plan",     "Facts",  "Maintain", "Flags", "Lessons",     "Stats",  "Branches", "Log",
    "At",   "Diff",     "Run",    "Mcp",    "Tools",   "Call",        "Init",   "Autopilot", "Doctor",
    "CrashWriter", "Serve", "Stop", "Completions", "Watch", "Brain", "Demo"};
constexpr JsonEnumShape kCommandShape{"Command", kVariants, (uint64_t{1} << 16) | (uint64_t{1} << 29)};

// Reads the variants without fields and Mcp (a PersistArgs and a namespace).
struct McpFields {
  PersistArgs persist;
  std::optional<std::string> namespace_;
};
constexpr JsonField<McpFields> kMcpFields[] = {
    {"persist", json_member<&McpFields::persist, &read_persist_args>, JsonAbsent::kRequired,
     JsonAbsent::kRequired},
    {"namespace", json_member<&McpFields::namespace_, &read_json_optional<&read_json_string>>,
     JsonAbsent::kDefault, JsonAbsent::kDefault},
};
constexpr JsonRecordShape<McpFields> kMcpShape{"variant Command::Mcp", kMcpFields};

Result<Command, JsonError> read_command(JsonReader& r) {
  return read_json_enum<Command>(
      r, kCommandShape, [](size_t i) { return i == 16 ? Command(command::Branches{}) : Command(command::Stop{}); },
      [](JsonReader& rr, size_t) -> Result<Command, JsonError> {
        auto m = read_json_struct(rr, kMcpShape);
        if (!m.ok()) return Err(std::move(m).error());
        return Command(command::Mcp{m->persist, m->namespace_});
      });
}

template <typename T>
void check(const Result<T, JsonError>& r) {
  if (!r.ok() && !r.error().has_position()) std::abort();
}

template <typename T>
void text_reader(std::string_view text, Result<T, JsonError> (*reader)(JsonReader&)) {
  check(read_json_record<T>(text, reader));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  check(read_endpoint(text));
  check(read_call(text, &read_command));
  text_reader<PersistArgs>(text, &read_persist_args);
  text_reader<Acceptance>(text, &read_acceptance);
  text_reader<std::optional<std::vector<PlanTask>>>(text, &read_json_opt_plan_tasks);
  text_reader<FactRecord>(text, &read_fact_record);
  text_reader<Briefing>(text, &read_briefing);
  text_reader<AutopilotSide>(text, &read_autopilot_side);

  auto data_read = read_sidecar_data(text);
  check(data_read);
  if (data_read.ok()) {
    auto again = read_sidecar_data(sidecar_data_to_json(*data_read).dump());
    if (!again.ok() || !(*again == *data_read)) std::abort();
  }

  ordered_json value = ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded()) {
    (void)event_from_value(value);
    (void)acceptance_from_value(value);
    (void)plan_tasks_from_value(value);
    // An autopilot request that reads writes one that reads the same.
    auto request = protocol::autopilot_request_from_json(value);
    if (request.ok()) {
      auto again = protocol::autopilot_request_from_json(protocol::autopilot_request_to_json(*request));
      if (!again.ok() || !(*again == *request)) std::abort();
    }
  }
  return 0;
}
