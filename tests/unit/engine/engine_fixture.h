// Helpers for the merge, search, retention and replay tests: a journal sink
// that records every record (or refuses them all), and short forms of the
// store calls the tests repeat.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recording_sink.h"
#include "zelvane/store.h"

namespace zelvane::engine_test {

using test::RecordingSink;

inline PutRequest request(std::string value, float importance = 0.5f, std::vector<float> embedding = {},
                          Meta meta = {}) {
  PutRequest r(std::move(value));
  r.importance = importance;
  if (!embedding.empty()) r = put_with_embedding(std::move(r), std::move(embedding));
  r.meta = std::move(meta);
  return r;
}

inline CommitId put(BranchStore& store, std::string_view branch, std::string_view key, std::string value,
                    Meta meta = {}) {
  auto id = store_put(store, branch, key, request(std::move(value), 0.5f, {}, std::move(meta)));
  EXPECT_TRUE(id.ok()) << id.error().text();
  return id.ok() ? *id : CommitId{};
}

inline void del(BranchStore& store, std::string_view branch, std::string_view key) {
  auto id = store_delete(store, branch, key);
  EXPECT_TRUE(id.ok()) << id.error().text();
}

inline std::string value_of(BranchStore& store, std::string_view branch, std::string_view key) {
  auto e = store_get(store, branch, key);
  if (!e.ok() || !*e) return "<none>";
  return *(*e)->value;
}

}  // namespace zelvane::engine_test
