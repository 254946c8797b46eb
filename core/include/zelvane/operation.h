// Operation: one change inside a commit (put, delete or evict), and the shared
// value types it carries. Immutable once built; any thread may read them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zelvane/embedding.h"

namespace zelvane {

// The importance of an entry whose writer gives none.
inline constexpr float kDefaultImportance = 0.5f;

// Value bytes, shared between requests, operations, entries and forks: a
// put never copies them. Never null inside an operation or entry.
using Bytes = std::shared_ptr<const std::string>;
// Caller metadata, in byte order of its keys.
using Meta = std::map<std::string, std::string>;

struct Operation {
  struct Put {
    std::string key;
    Bytes value;
    Embedding embedding;
    float importance = kDefaultImportance;
    std::optional<uint64_t> ttl_commits;
    Meta meta;
  };
  struct Delete {
    std::string key;
  };
  // A removal made by retention to keep a branch within its memory budget.
  struct Evict {
    std::string key;
  };

  std::variant<Put, Delete, Evict> body;

  const std::string& key() const {
    return std::visit([](const auto& op) -> const std::string& { return op.key; }, body);
  }
};

}  // namespace zelvane
