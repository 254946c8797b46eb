// A prototype for measurement only: a persistent (copy-on-write) B+tree from byte-string
// keys to V with F slots per node, beside the store's binary map (zelvane/pmap.h), so
// that the put rate and the bytes each kept version retains can be measured against the
// fan-out. Keys and values sit in the same shared records as the binary map's (a copied
// node takes a reference to each, never a copy), and nodes come from the same slab pool.
// Each node keeps, per slot, the first 8 bytes of its key after the prefix every key in
// the node shares, so that a search inside a node reads the node, not the records.
// Insert and find only; one thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "zelvane/internal/pmap_detail.h"
#include "zelvane/slab_pool.h"

namespace bench {

template <typename V, int F>
class WideMap {
  static_assert(F >= 4 && F <= 255);
  using Rec = zelvane::pmap_detail::Rec<V>;

  // A leaf holds F records; an inner node F children, each with the record of the
  // least key below it (slot 0's is never compared).
  struct Node {
    std::atomic<uint32_t> refs{1};
    uint8_t count = 0;
    uint8_t leaf = 0;
    uint16_t skip = 0;     // bytes every key of this node shares (its prefix length)
    uint64_t head[F];      // big-endian 8 bytes of each slot's key after `skip`
    Rec* recs[F];
    Node* kids[F];         // inner nodes only
  };

 public:
  WideMap() = default;
  WideMap(const WideMap& o) : root_(o.root_), size_(o.size_) { retain(root_); }
  WideMap& operator=(WideMap o) {
    std::swap(root_, o.root_);
    std::swap(size_, o.size_);
    return *this;
  }
  ~WideMap() { release(root_); }

  size_t size() const { return size_; }
  static constexpr size_t bytes_per_node() { return sizeof(Node); }

  const V* find(std::string_view key) const {
    for (const Node* n = root_; n;) {
      if (n->leaf) {
        const int i = lower_bound(n, key);
        return i < n->count && n->recs[i]->key() == key ? &n->recs[i]->value : nullptr;
      }
      n = n->kids[child_for(n, key)];
    }
    return nullptr;
  }

  // A new version with `key` mapped to `value`; this one is unchanged.
  WideMap insert(std::string_view key, const V& value) const {
    Rec* rec = Rec::make(key, value);
    WideMap out;
    out.size_ = size_;
    if (!root_) {
      Node* leaf = new_node(true);
      put_slot(leaf, 0, rec, nullptr);
      rec->release();
      leaf->count = 1;
      fix_heads(leaf);
      out.root_ = leaf;
      out.size_ = 1;
      return out;
    }
    Node* split = nullptr;
    bool added = false;
    Node* root = insert_into(root_, rec, split, added);
    rec->release();
    if (split) {
      Node* top = new_node(false);
      put_slot(top, 0, first_rec(root), root);
      put_slot(top, 1, first_rec(split), split);
      top->count = 2;
      fix_heads(top);
      root = top;
    }
    out.root_ = root;
    out.size_ += added ? 1 : 0;
    return out;
  }

 private:
  static void retain(Node* n) {
    if (n) n->refs.fetch_add(1, std::memory_order_relaxed);
  }
  static void release(Node* n) {
    if (!n || n->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const bool leaf = n->leaf != 0;
    for (int i = 0; i < n->count; ++i) {
      n->recs[i]->release();
      if (!leaf) release(n->kids[i]);
    }
    n->~Node();
    zelvane::slab::slab_deallocate(n, node_bytes(leaf));
  }
  // A leaf has no children: its block stops before them.
  static size_t node_bytes(bool leaf) { return leaf ? offsetof(Node, kids) : sizeof(Node); }
  static Node* new_node(bool leaf) {
    Node* n = new (zelvane::slab::slab_allocate(node_bytes(leaf))) Node;
    n->leaf = leaf ? 1 : 0;
    return n;
  }
  // A copy of `n` holding its own references to every record and child.
  static Node* copy(const Node* n) {
    Node* c = new_node(n->leaf);
    c->count = n->count;
    c->skip = n->skip;
    std::memcpy(c->head, n->head, sizeof c->head);
    std::memcpy(c->recs, n->recs, sizeof(Rec*) * n->count);
    for (int i = 0; i < n->count; ++i) c->recs[i]->retain();
    if (!n->leaf) {
      std::memcpy(c->kids, n->kids, sizeof(Node*) * n->count);
      for (int i = 0; i < n->count; ++i) retain(c->kids[i]);
    }
    return c;
  }
  static Rec* first_rec(const Node* n) { return n->recs[0]; }
  // Takes a reference to `rec` (and `kid`) in slot i.
  static void put_slot(Node* n, int i, Rec* rec, Node* kid) {
    rec->retain();
    n->recs[i] = rec;
    if (!n->leaf) n->kids[i] = kid;
  }

  static uint64_t head_of(std::string_view key, size_t skip) {
    unsigned char b[8] = {};
    if (key.size() > skip) std::memcpy(b, key.data() + skip, std::min<size_t>(8, key.size() - skip));
    uint64_t h = 0;
    for (unsigned char c : b) h = h << 8 | c;
    return h;
  }
  // The shared prefix of the node's keys (that of its first and last key, as they are
  // sorted) and each slot's head after it.
  static void fix_heads(Node* n) {
    std::string_view a = n->recs[0]->key(), z = n->recs[n->count - 1]->key();
    size_t s = 0;
    while (s < a.size() && s < z.size() && a[s] == z[s]) ++s;
    n->skip = static_cast<uint16_t>(std::min<size_t>(s, UINT16_MAX));
    for (int i = 0; i < n->count; ++i) n->head[i] = head_of(n->recs[i]->key(), n->skip);
  }

  // The first slot whose key is not below `key`. Heads decide unless equal, and a key
  // that does not share the node's prefix falls before or after every slot.
  static int lower_bound(const Node* n, std::string_view key) {
    const std::string_view first = n->recs[0]->key();
    const size_t common = std::min<size_t>(n->skip, key.size());
    if (const int c = key.compare(0, common, first.substr(0, common)); c != 0 || key.size() < n->skip) {
      if (c < 0 || (c == 0 && key.size() < n->skip)) return 0;
      return n->count;
    }
    const uint64_t h = head_of(key, n->skip);
    int lo = 0, hi = n->count;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      const uint64_t m = n->head[mid];
      const bool below = m < h || (m == h && n->recs[mid]->key() < key);
      if (below) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }
  // The child whose range holds `key`: the last slot whose least key is not above it.
  static int child_for(const Node* n, std::string_view key) {
    const int i = lower_bound(n, key);
    if (i < n->count && n->recs[i]->key() == key) return i;
    return std::max(0, i - 1);
  }

  // Inserts into a copy of `n`; a full node splits in two halves, the right one handed
  // back in `split`.
  static Node* insert_into(const Node* n, Rec* rec, Node*& split, bool& added) {
    Node* c = copy(n);
    const std::string_view key = rec->key();
    if (c->leaf) {
      const int i = lower_bound(c, key);
      if (i < c->count && c->recs[i]->key() == key) {
        c->recs[i]->release();
        put_slot(c, i, rec, nullptr);
        return c;  // same key, same head
      }
      added = true;
      insert_slot(c, i, rec, nullptr, split);
      return c;
    }
    const int i = child_for(c, key);
    Node* kid_split = nullptr;
    Node* kid = insert_into(c->kids[i], rec, kid_split, added);
    release(c->kids[i]);
    c->kids[i] = kid;
    if (i == 0 && key < c->recs[0]->key()) {  // a new least key
      c->recs[0]->release();
      put_slot(c, 0, first_rec(kid), kid);
      fix_heads(c);
    }
    if (kid_split) insert_slot(c, i + 1, first_rec(kid_split), kid_split, split);
    return c;
  }

  // Puts (rec, kid) at slot i of `c`, which this operation alone holds.
  static void insert_slot(Node* c, int i, Rec* rec, Node* kid, Node*& split) {
    if (c->count < F) {
      shift_in(c, i, rec, kid);
      fix_heads(c);
      return;
    }
    Node* right = new_node(c->leaf);
    const int half = F / 2;
    for (int j = half; j < F; ++j) {
      right->recs[j - half] = c->recs[j];
      if (!c->leaf) right->kids[j - half] = c->kids[j];
    }
    right->count = static_cast<uint8_t>(F - half);
    c->count = static_cast<uint8_t>(half);
    if (i <= half) {
      shift_in(c, i, rec, kid);
    } else {
      shift_in(right, i - half, rec, kid);
    }
    fix_heads(c);
    fix_heads(right);
    split = right;
  }
  static void shift_in(Node* c, int i, Rec* rec, Node* kid) {
    for (int j = c->count; j > i; --j) {
      c->recs[j] = c->recs[j - 1];
      if (!c->leaf) c->kids[j] = c->kids[j - 1];
    }
    put_slot(c, i, rec, kid);
    ++c->count;
  }

  Node* root_ = nullptr;
  size_t size_ = 0;
};

}  // namespace bench
