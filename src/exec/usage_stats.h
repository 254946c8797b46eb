// The usage statistics view: the sidecar's per-project, per-client counters
// as one JSON value with a grand total. Reads the shared state under its
// mutex; callable from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "json/value.h"
#include "persist/sidecar.h"

namespace zelvane::exec {

// {"projects": {project: {client: counters}}, "total": counters}, names in
// byte order. With `project`, only the project of exactly that name counts.
ordered_json usage_stats_json(const SidecarState& state, std::optional<std::string_view> project);

}  // namespace zelvane::exec
