// Entry: one stored value with its retention weight, embedding and metadata;
// PutRequest: what a caller hands to a put. Entries are immutable once built
// and shared between commits and threads through EntryRef.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelvane/operation.h"

namespace zelvane {

struct Entry {
  Bytes value;                          // opaque bytes, JSON by convention
  Embedding embedding;                  // null, or the store's embedding dimension long
  float importance = kDefaultImportance;  // in [0, 1], never NaN
  std::optional<uint64_t> ttl_commits;  // kept and reported; nothing expires an entry by it
  Meta meta;
  uint64_t created_seq = 0;      // seq of the commit that first wrote the key on this line
  uint64_t last_access_seq = 0;  // seq of the commit that last wrote the key
};
using EntryRef = std::shared_ptr<const Entry>;

// The optional parts of a put, built by the caller before store_put or tx_put.
struct PutRequest {
  explicit PutRequest(std::string bytes) : value(std::make_shared<const std::string>(std::move(bytes))) {}
  explicit PutRequest(Bytes bytes) : value(std::move(bytes)) {}

  Bytes value;
  float importance = kDefaultImportance;
  Embedding embedding;  // set with put_with_embedding
  std::optional<uint64_t> ttl_commits;
  Meta meta;
};

// The same request with this embedding, dropping any earlier one.
PutRequest put_with_embedding(PutRequest request, std::vector<float> embedding);

// The meta name under which an entry records who wrote it.
inline constexpr std::string_view kWriterStamp = "zelvane.by";

// Equal values, embeddings (element-wise as floats), importance bits,
// ttl_commits and meta, leaving out the writer stamp.
// The seqs take no part.
bool entries_equal(const Entry& a, const Entry& b);

}  // namespace zelvane
