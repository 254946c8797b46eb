#include "clients/hooks.h"

#include "clients/file_writes.h"
#include "clients/server_entry.h"
#include "json/text.h"
#include "zelvane/utf8.h"

namespace zelvane::clients {

const HookRow kAutopilotHooks[4] = {
    {"PreToolUse", "Bash|PowerShell|Edit|Write|MultiEdit|NotebookEdit", false},
    {"PostToolUse", "Bash|PowerShell", true},
    {"PostToolUseFailure", "Bash|PowerShell", true},
    {"Stop", std::nullopt, true},
};

namespace {

const ObjectMember* first_named(const ObjectScan& object, std::string_view key) {
  for (const ObjectMember& m : object.members) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The object under the top-level "hooks" of `text`: nothing when the member
// is missing or does not hold an object.
Result<std::optional<ObjectScan>, std::string> hooks_scan(std::string_view text) {
  auto top = read_top_object(text);
  if (!top) return Err(std::move(top).error());
  const ObjectMember* hooks = first_named(*top, "hooks");
  if (!hooks || text[hooks->value_start] != '{') return std::optional<ObjectScan>();
  JsoncReader reader(text);
  reader.set_pos(hooks->value_start);
  auto scan = reader.scan_object();
  if (!scan) return Err(std::move(scan).error());
  return std::optional<ObjectScan>(std::move(scan).value());
}

// The first element of `list` that is a group of ours, as its index.
std::optional<size_t> first_ours(std::string_view text, const ListScan& list, std::optional<Json>* parsed = nullptr) {
  for (size_t i = 0; i < list.elements.size(); ++i) {
    const ValueSpan e = list.elements[i];
    auto value = parse_fragment(text.substr(e.start, e.end - e.start));
    if (value && is_autopilot_group(*value)) {
      if (parsed) *parsed = std::move(value);
      return i;
    }
  }
  return std::nullopt;
}

Result<HookEdit, std::string> install(std::string_view text, const client::LaunchCommand& launch,
                                      std::string_view client_id) {
  const std::string unit = indent_unit_of(text);
  if (blank(text)) {
    Json doc = Json::object();
    doc["hooks"] = hooks_object(launch, client_id);
    auto rendered = render_json_indented(doc, unit, "");
    if (!rendered) return Err(std::move(rendered).error());
    return HookEdit{ChangeKind::kCreate, *rendered + "\n"};
  }
  auto top = read_top_object(text);
  if (!top) return Err(std::move(top).error());
  auto sole_hooks = sole_member(*top, "hooks");
  if (!sole_hooks) return Err(std::move(sole_hooks).error());
  const ObjectMember* hooks = *sole_hooks;
  if (!hooks) {
    auto out = insert_member(text, *top, "hooks", hooks_object(launch, client_id), unit);
    if (!out) return Err(std::move(out).error());
    return HookEdit{ChangeKind::kAdd, std::move(out).value()};
  }
  if (text[hooks->value_start] != '{') return Err(std::string("`hooks` exists but is not an object"));

  std::string current(text);
  bool changed = false;
  for (const HookRow& row : kAutopilotHooks) {
    const Json entry = hook_entry(row, launch, client_id);
    auto scan = hooks_scan(current);
    if (!scan) return Err(std::move(scan).error());
    if (!*scan) return Err(std::string("`hooks` vanished"));
    auto sole_event = sole_member(**scan, row.event);
    if (!sole_event) return Err(std::move(sole_event).error());
    const ObjectMember* event = *sole_event;
    if (!event) {
      auto out = insert_member(current, **scan, row.event, Json::array({entry}), unit);
      if (!out) return Err(std::move(out).error());
      current = std::move(out).value();
      changed = true;
      continue;
    }
    if (current[event->value_start] != '[') {
      return Err("`hooks." + std::string(row.event) + "` exists but is not a list");
    }
    auto list = read_list_at(current, event->value_start);
    if (!list) return Err(std::move(list).error());
    std::optional<Json> ours_value;
    const auto ours = first_ours(current, *list, &ours_value);
    if (!ours) {
      auto out = append_element(current, *list, entry, unit);
      if (!out) return Err(std::move(out).error());
      current = std::move(out).value();
      changed = true;
    } else if (!same_json_value(*ours_value, entry)) {
      auto out = replace_element(current, list->elements[*ours], entry, unit);
      if (!out) return Err(std::move(out).error());
      current = std::move(out).value();
      changed = true;
    }
  }
  return HookEdit{changed ? ChangeKind::kUpdate : ChangeKind::kUpToDate, std::move(current)};
}

Result<HookEdit, std::string> remove(std::string_view text) {
  const HookEdit nothing{ChangeKind::kNothingToRemove, std::string(text)};
  if (blank(text)) return nothing;
  auto first = hooks_scan(text);
  if (!first) return Err(std::move(first).error());
  if (!*first) return nothing;
  std::vector<std::string> events;
  for (const ObjectMember& m : (*first)->members) events.push_back(m.key);

  std::string current(text);
  bool removed = false;
  for (const std::string& name : events) {
    for (;;) {
      auto scan = hooks_scan(current);
      if (!scan) return Err(std::move(scan).error());
      if (!*scan) break;
      const ObjectMember* event = first_named(**scan, name);
      if (!event || current[event->value_start] != '[') break;
      auto list = read_list_at(current, event->value_start);
      if (!list) return Err(std::move(list).error());
      const auto ours = first_ours(current, *list);
      if (!ours) break;
      if (list->elements.size() >= 2) {
        current = remove_element(current, *list, *ours);
      } else {
        const size_t index = static_cast<size_t>(event - (*scan)->members.data());
        current = remove_member(current, **scan, index);
      }
      removed = true;
    }
  }
  if (!removed) return nothing;
  auto top = read_top_object(current);
  if (!top) return Err(std::move(top).error());
  if (const ObjectMember* hooks = first_named(*top, "hooks")) {
    auto scan = hooks_scan(current);
    if (!scan) return Err(std::move(scan).error());
    if (*scan && (*scan)->members.empty()) {
      current = remove_member(current, *top, static_cast<size_t>(hooks - top->members.data()));
    }
  }
  return HookEdit{ChangeKind::kRemove, std::move(current)};
}

}  // namespace

Json hook_entry(const HookRow& row, const client::LaunchCommand& launch, std::string_view client_id) {
  Json hook = Json::object();
  hook["type"] = "command";
  hook["command"] = launch.program;
  Json args = Json::array();
  for (const std::string& a : launch.args) args.push_back(a);
  for (const char* word : {"autopilot", "hook", "--client"}) args.push_back(word);
  args.push_back(std::string(client_id));
  hook["args"] = std::move(args);
  if (row.async) {
    hook["async"] = true;
  } else {
    hook["timeout"] = 5;
  }
  Json group = Json::object();
  if (row.matcher) group["matcher"] = std::string(*row.matcher);
  group["hooks"] = Json::array({std::move(hook)});
  return group;
}

Json hooks_object(const client::LaunchCommand& launch, std::string_view client_id) {
  Json hooks = Json::object();
  for (const HookRow& row : kAutopilotHooks) {
    hooks[std::string(row.event)] = Json::array({hook_entry(row, launch, client_id)});
  }
  return hooks;
}

bool is_autopilot_group(const Json& value) {
  if (!value.is_object()) return false;
  auto hooks = value.find("hooks");
  if (hooks == value.end() || !hooks->is_array() || hooks->empty()) return false;
  for (const Json& hook : *hooks) {
    if (!hook.is_object()) return false;
    auto args = hook.find("args");
    if (args == hook.end() || !args->is_array()) return false;
    bool found = false;
    for (size_t i = 0; i + 1 < args->size() && !found; ++i) {
      found = (*args)[i] == "autopilot" && (*args)[i + 1] == "hook";
    }
    if (!found) return false;
  }
  return true;
}

Result<HookEdit, std::string> install_hooks(std::string_view text, const client::LaunchCommand& launch,
                                            std::string_view client_id, bool remove_flag) {
  return remove_flag ? remove(text) : install(text, launch, client_id);
}

Result<FileChange, std::string> plan_hooks_file(const std::filesystem::path& project_root,
                                                std::string_view project_local, std::string_view display,
                                                const client::LaunchCommand& launch, std::string_view client_id,
                                                bool remove_flag, platform::Env& env) {
  const std::string local(project_local);
  const std::filesystem::path path = join_relative(project_root, local);
  FileChange change;
  change.name = local;
  change.path = path;
  change.clients.emplace_back(display);
  if (auto inside = check_inside_project(env, project_root, path, remove_flag); !inside) {
    return Err(std::move(inside).error());
  }
  auto bytes = read_config_bytes(env, path);
  if (!bytes && !bytes.error().not_found()) return Err("cannot read " + local + ": " + bytes.error().message);
  if (bytes && !is_valid_utf8(*bytes)) return Err(local + " is not UTF-8 text, so Zelvane will not edit it");
  if (!bytes && remove_flag) {
    change.kind = ChangeKind::kNothingToRemove;
    return change;
  }
  if (bytes) change.old_text = *bytes;
  auto edit = install_hooks(bytes ? std::string_view(*bytes) : std::string_view(), launch, client_id, remove_flag);
  if (!edit) return Err(local + ": " + edit.error());
  change.kind = edit->kind;
  change.new_text = std::move(edit->text);
  return change;
}

HookInstallState hooks_installed(const std::filesystem::path& settings, platform::Env& env) {
  auto text = read_config_text(env, settings);
  if (!text) return HookInstallState::kNotInstalled;
  auto plain = strip_jsonc(*text);
  if (!plain) return HookInstallState::kNotInstalled;
  auto doc = parse_json_text(*plain);
  if (!doc || !doc->is_object()) return HookInstallState::kNotInstalled;
  auto hooks = doc->find("hooks");
  size_t counted = 0;
  if (hooks != doc->end() && hooks->is_object()) {
    for (const HookRow& row : kAutopilotHooks) {
      auto list = hooks->find(std::string(row.event));
      if (list == hooks->end() || !list->is_array()) continue;
      for (const Json& group : *list) {
        if (is_autopilot_group(group)) {
          ++counted;
          break;
        }
      }
    }
  }
  if (counted == 0) return HookInstallState::kNotInstalled;
  return counted == std::size(kAutopilotHooks) ? HookInstallState::kInstalled : HookInstallState::kPartial;
}

}  // namespace zelvane::clients
