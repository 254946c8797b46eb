// Entry equality and put requests.

#include "zelvane/entry.h"

#include <bit>
#include <string_view>

namespace zelvane {
namespace {

bool embeddings_equal(const Embedding& a, const Embedding& b) {
  if (!a || !b) return !a && !b;
  if (a->size() != b->size()) return false;
  for (size_t i = 0; i < a->size(); ++i) {
    if (!((*a)[i] == (*b)[i])) return false;  // 0.0 == -0.0; NaN equals nothing
  }
  return true;
}

// Meta maps equal once the writer stamp is left out of both.
bool meta_equal(const Meta& a, const Meta& b) {
  auto ia = a.begin(), ib = b.begin();
  for (;;) {
    if (ia != a.end() && ia->first == kWriterStamp) ++ia;
    if (ib != b.end() && ib->first == kWriterStamp) ++ib;
    if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
    if (ia->first != ib->first || ia->second != ib->second) return false;
    ++ia, ++ib;
  }
}

}  // namespace

PutRequest put_with_embedding(PutRequest request, std::vector<float> embedding) {
  request.embedding = Embedding(embedding);
  return request;
}

bool entries_equal(const Entry& a, const Entry& b) {
  if (a.value != b.value && *a.value != *b.value) return false;
  if (!embeddings_equal(a.embedding, b.embedding)) return false;
  if (std::bit_cast<uint32_t>(a.importance) != std::bit_cast<uint32_t>(b.importance)) return false;
  if (a.ttl_commits != b.ttl_commits) return false;
  return meta_equal(a.meta, b.meta);
}

}  // namespace zelvane
