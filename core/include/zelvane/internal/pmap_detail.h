// Internals of PMap (pmap.h): reference-counted key buffers and tree nodes, and the
// red-black insert and erase that build a new version by copying one root-to-leaf path.
// In a map whose counting rule can select values, each node also counts the values
// below it (itself included) that the rule selects, so walks over the selected values
// pass over subtrees holding none.
// Not public API: pmap.h includes it, and only the benchmarks reach into it. Nodes
// are immutable once shared; any thread may retain or release them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "zelvane/slab_pool.h"

namespace zelvane::pmap_detail {

// Height bound of every finished tree: a red-black tree of n nodes is at most
// 2*log2(n+1) high, so 128 covers any n a 64-bit machine can hold. Walks keep
// fixed stacks of this size.
inline constexpr int kMaxHeight = 128;

// Lets tests reach a version's root node (defined in pmap.h).
struct Access;

// The counting rule of a map that selects no value.
struct CountNone {
  template <typename V>
  static constexpr bool counts(const V&) noexcept {
    return false;
  }
};

// The counting rule of a map that selects every value: counted() is its size, and
// walk_counted reaches values by their position in key order.
struct CountAll {
  template <typename V>
  static constexpr bool counts(const V&) noexcept {
    return true;
  }
};

// One key with its value, immutable, shared by every node copy that carries it: a path
// copy takes a reference instead of copying either. The key bytes follow the record in
// the same allocation (from the slab pool, like the nodes).
template <typename V>
struct Rec {
  static_assert(alignof(V) <= slab::kGrain, "the slab pool aligns blocks to kGrain");
  std::atomic<uint32_t> refs;
  uint32_t len;
  V value;

  Rec(uint32_t n, const V& v) : refs(1), len(n), value(v) {}
  const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  std::string_view key() const noexcept { return {data(), len}; }

  // A record with one reference, owned by the caller.
  static Rec* make(std::string_view key, const V& value) {
    const size_t bytes = sizeof(Rec) + key.size();
    void* mem = slab::slab_allocate(bytes);
    Rec* r;
    try {
      r = new (mem) Rec(static_cast<uint32_t>(key.size()), value);
    } catch (...) {
      slab::slab_deallocate(mem, bytes);
      throw;
    }
    if (!key.empty()) std::memcpy(reinterpret_cast<char*>(r + 1), key.data(), key.size());
    return r;
  }
  void retain() noexcept { refs.fetch_add(1, std::memory_order_relaxed); }
  void release() noexcept {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      const size_t bytes = sizeof(Rec) + len;
      this->~Rec();
      slab::slab_deallocate(this, bytes);
    }
  }
};

// A counted reference to one record, as PMap::Record hands it out: copies share the
// record, and the record lives while some handle or node holds it.
template <typename V>
class RecordRef {
 public:
  RecordRef() noexcept = default;
  // A new record of `key` and `value`.
  RecordRef(std::string_view key, const V& value) : p_(Rec<V>::make(key, value)) {}
  RecordRef(const RecordRef& o) noexcept : p_(o.p_) {
    if (p_) p_->retain();
  }
  RecordRef(RecordRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  RecordRef& operator=(RecordRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~RecordRef() {
    if (p_) p_->release();
  }

  explicit operator bool() const noexcept { return p_ != nullptr; }
  std::string_view key() const noexcept { return p_->key(); }
  const V& value() const noexcept { return p_->value; }

  // The record itself, still held by this handle; a handle's reference handed over
  // to a raw pointer, and taken back from one.
  Rec<V>* get() const noexcept { return p_; }
  Rec<V>* take() noexcept { return std::exchange(p_, nullptr); }
  static RecordRef adopt(Rec<V>* r) noexcept {
    RecordRef h;
    h.p_ = r;
    return h;
  }

 private:
  Rec<V>* p_ = nullptr;
};

// How many of the values in a node's subtree the map's counting rule selects.
// A map whose rule selects nothing keeps no count (it is 0 in every subtree),
// so its nodes are 8 bytes smaller.
template <bool Counted>
struct NodeCount {
  uint32_t counted = 0;  // selected values in this subtree, this node's included
};
template <>
struct NodeCount<false> {
  static constexpr uint32_t counted = 0;
};

// Whether a map with counting rule C keeps counts in its nodes.
template <typename C>
inline constexpr bool kCounts = !std::is_same_v<C, CountNone>;

// One tree node. Invariant: once a node is reachable from a published PMap it never
// changes; only a node whose count is 1 and that the current operation holds may be
// edited in place.
template <typename V, bool Counted = false>
struct Node : NodeCount<Counted> {
  std::atomic<uint32_t> refs{0};
  uint8_t red = 0;       // 1 = red, 0 = black
  uint8_t height = 0;    // 1 + the greater child height; 0 stands for the empty tree
  uint8_t selected = 0;  // 1 when the counting rule selects this node's own value
  Rec<V>* rec = nullptr;  // counted references; children may be null
  Node* left = nullptr;
  Node* right = nullptr;

  std::string_view key_view() const noexcept { return rec->key(); }
  const V& value() const noexcept { return rec->value; }
  // Sets the count, which a map without counts does not keep.
  void set_counted(uint32_t n) noexcept {
    if constexpr (Counted) this->counted = n;
  }
};

template <typename V, bool Counted>
inline void retain(Node<V, Counted>* n) noexcept {
  if (n) n->refs.fetch_add(1, std::memory_order_relaxed);
}

// Drops one reference; frees the node and, in turn, children whose count reaches zero.
// Recursion follows the tree height (bounded by kMaxHeight); the right spine is a loop.
template <typename V, bool Counted>
inline void release(Node<V, Counted>* n) noexcept {
  using N = Node<V, Counted>;
  while (n && n->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    N* right = n->right;
    release(n->left);
    n->rec->release();
    n->~N();
    slab::slab_deallocate(n, sizeof(N));
    n = right;
  }
}

template <typename V, bool Counted>
inline uint8_t height_of(const Node<V, Counted>* n) noexcept {
  return n ? n->height : 0;
}

template <typename V, bool Counted>
inline uint32_t counted_of(const Node<V, Counted>* n) noexcept {
  return n ? n->counted : 0;
}

// Owning handle used while a new version is being built.
template <typename V, bool Counted>
class Ref {
 public:
  Ref() noexcept = default;
  static Ref adopt(Node<V, Counted>* n) noexcept { Ref r; r.p_ = n; return r; }
  static Ref share(Node<V, Counted>* n) noexcept { retain(n); return adopt(n); }
  Ref(const Ref& o) noexcept : p_(o.p_) { retain(p_); }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept { std::swap(p_, o.p_); return *this; }
  ~Ref() { release(p_); }

  Node<V, Counted>* get() const noexcept { return p_; }
  Node<V, Counted>* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  Node<V, Counted>* take() noexcept { return std::exchange(p_, nullptr); }

 private:
  Node<V, Counted>* p_ = nullptr;
};

// The red-black algorithms: insertion after Okasaki, deletion after Kahrs
// ("Red-black trees with types"). Every function returns a tree built from fresh
// nodes along the changed path and shared references to untouched subtrees. `C` is the
// counting rule: C::counts(value) tells whether a value is selected.
template <typename V, typename C>
struct Tree {
  using N = Node<V, kCounts<C>>;
  using P = Ref<V, kCounts<C>>;

  static bool red(const N* n) noexcept { return n && n->red; }
  static bool black(const N* n) noexcept { return n && !n->red; }
  static P share(N* n) noexcept { return P::share(n); }

  // A node holding `rec` (which gains a reference), selected or not, with the given
  // colour and children.
  static P make(bool is_red, P l, Rec<V>* rec, bool selected, P r) {
    N* n = new (slab::slab_allocate(sizeof(N))) N;
    n->refs.store(1, std::memory_order_relaxed);
    n->rec = rec;
    rec->retain();
    n->red = is_red ? 1 : 0;
    n->selected = selected ? 1 : 0;
    n->left = l.take();
    n->right = r.take();
    uint8_t hl = height_of(n->left), hr = height_of(n->right);
    n->height = static_cast<uint8_t>(1 + (hl > hr ? hl : hr));
    n->set_counted(n->selected + counted_of(n->left) + counted_of(n->right));
    return P::adopt(n);
  }
  // A node holding a new record `rec`, whose value the counting rule is asked about.
  static P make(bool is_red, P l, Rec<V>* rec, P r) {
    return make(is_red, std::move(l), rec, C::counts(rec->value), std::move(r));
  }
  // A node with the key and value of `kv` and the given colour and children.
  static P make(bool is_red, P l, const N* kv, P r) {
    return make(is_red, std::move(l), kv->rec, kv->selected != 0, std::move(r));
  }
  // `t` with another colour (t non-null). A fresh, unshared node is recoloured in place.
  static P recolor(P t, bool is_red) {
    if (t->refs.load(std::memory_order_acquire) == 1) {
      t->red = is_red ? 1 : 0;
      return t;
    }
    return make(is_red, share(t->left), t.get(), share(t->right));
  }

  static int compare(std::string_view a, const N* n) noexcept { return a.compare(n->key_view()); }

  static const N* find(const N* t, std::string_view key) noexcept {
    while (t) {
      int c = compare(key, t);
      if (c == 0) return t;
      t = c < 0 ? t->left : t->right;
    }
    return nullptr;
  }

  // Restores the red-black shape around a black node whose one child may be red with a
  // red child (at most one violation).
  static P balance(P a, const N* x, P b) {
    if (red(a.get()) && red(b.get())) {
      return make(true, recolor(std::move(a), false), x, recolor(std::move(b), false));
    }
    if (red(a.get()) && red(a->left)) {
      P ll = recolor(share(a->left), false);
      return make(true, std::move(ll), a.get(), make(false, share(a->right), x, std::move(b)));
    }
    if (red(a.get()) && red(a->right)) {
      const N* ar = a->right;
      return make(true, make(false, share(a->left), a.get(), share(ar->left)), ar,
                  make(false, share(ar->right), x, std::move(b)));
    }
    if (red(b.get()) && red(b->right)) {
      P rr = recolor(share(b->right), false);
      return make(true, make(false, std::move(a), x, share(b->left)), b.get(), std::move(rr));
    }
    if (red(b.get()) && red(b->left)) {
      const N* bl = b->left;
      return make(true, make(false, std::move(a), x, share(bl->left)), bl,
                  make(false, share(bl->right), b.get(), share(b->right)));
    }
    return make(false, std::move(a), x, std::move(b));
  }

  // Puts `rec` below `t`, in place of the record with the same key if there is one (then
  // sets `replaced`).
  static P insert(N* t, Rec<V>* rec, bool& replaced) {
    if (!t) return make(true, P(), rec, P());
    int c = compare(rec->key(), t);
    if (c == 0) {
      replaced = true;
      return make(t->red, share(t->left), rec, share(t->right));
    }
    if (t->red) {
      if (c < 0) return make(true, insert(t->left, rec, replaced), t, share(t->right));
      return make(true, share(t->left), t, insert(t->right, rec, replaced));
    }
    if (c < 0) return balance(insert(t->left, rec, replaced), t, share(t->right));
    return balance(share(t->left), t, insert(t->right, rec, replaced));
  }

  static P sub1(P t) { return recolor(std::move(t), true); }  // t is black and non-null

  static P balleft(P bl, const N* x, P c) {
    if (red(bl.get())) return make(true, recolor(std::move(bl), false), x, std::move(c));
    if (black(c.get())) return balance(std::move(bl), x, recolor(std::move(c), true));
    // c is red with a black left child.
    const N* cl = c->left;
    return make(true, make(false, std::move(bl), x, share(cl->left)), cl,
                balance(share(cl->right), c.get(), sub1(share(c->right))));
  }

  static P balright(P a, const N* x, P bl) {
    if (red(bl.get())) return make(true, std::move(a), x, recolor(std::move(bl), false));
    if (black(a.get())) return balance(recolor(std::move(a), true), x, std::move(bl));
    // a is red with a black right child.
    const N* ar = a->right;
    return make(true, balance(sub1(share(a->left)), a.get(), share(ar->left)), ar,
                make(false, share(ar->right), x, std::move(bl)));
  }

  // Joins two trees whose keys are all ordered a < b and whose black heights match.
  static P append(P a, P b) {
    if (!a) return b;
    if (!b) return a;
    if (a->red && b->red) {
      P bc = append(share(a->right), share(b->left));
      if (red(bc.get())) {
        return make(true, make(true, share(a->left), a.get(), share(bc->left)), bc.get(),
                    make(true, share(bc->right), b.get(), share(b->right)));
      }
      return make(true, share(a->left), a.get(), make(true, std::move(bc), b.get(), share(b->right)));
    }
    if (!a->red && !b->red) {
      P bc = append(share(a->right), share(b->left));
      if (red(bc.get())) {
        return make(true, make(false, share(a->left), a.get(), share(bc->left)), bc.get(),
                    make(false, share(bc->right), b.get(), share(b->right)));
      }
      return balleft(share(a->left), a.get(), make(false, std::move(bc), b.get(), share(b->right)));
    }
    if (b->red) return make(true, append(std::move(a), share(b->left)), b.get(), share(b->right));
    return make(true, share(a->left), a.get(), append(share(a->right), std::move(b)));
  }

  // Removes `key`, which must be present below `t`.
  static P erase(N* t, std::string_view key) {
    int c = compare(key, t);
    if (c < 0) {
      if (black(t->left)) return balleft(erase(t->left, key), t, share(t->right));
      return make(true, erase(t->left, key), t, share(t->right));
    }
    if (c > 0) {
      if (black(t->right)) return balright(share(t->left), t, erase(t->right, key));
      return make(true, share(t->left), t, erase(t->right, key));
    }
    return append(share(t->left), share(t->right));
  }
};

// The rest of one version's in-order walk: a stack whose top is the next thing in key
// order, either one node on its own or a whole subtree not yet opened.
template <typename N>
class WalkFront {
 public:
  struct Item {
    const N* node;
    bool whole;
  };

  // Starts the walk of the tree `root` (may be null), which must outlive the walk.
  void start(const N* root) noexcept {
    n_ = 0;
    if (root) items_[n_++] = {root, true};
  }
  const Item* top() const noexcept { return n_ ? &items_[n_ - 1] : nullptr; }
  void pop() noexcept { --n_; }
  // Replaces the whole subtree on top by its right subtree, its own node and its left
  // subtree (left on top). Both children are fetched ahead: a walk down a changed path
  // reads one of them next, and the fetch overlaps the work on the other meanwhile.
  void open() noexcept {
    const N* t = items_[--n_].node;
    __builtin_prefetch(t->left);
    __builtin_prefetch(t->right);
    if (t->right) items_[n_++] = {t->right, true};
    items_[n_++] = {t, false};
    if (t->left) items_[n_++] = {t->left, true};
  }

 private:
  // Each open leaves at most two items below the next subtree, one level lower.
  Item items_[2 * kMaxHeight + 2];
  int n_ = 0;
};

// Which keys merge_walk visits: every key present in some version, or only those not
// held by one and the same record in every version (a key whose record all versions
// share cannot differ between them, and is passed over without reading its record).
enum class WalkKeys { All, Differing };

// Walks K versions side by side in key order. visit(key, at) gets, for each key present
// in some version (for WalkKeys::Differing, each such key not held by one record in
// every version), the node holding it in each version (null where absent); it returns
// false to stop. Stretches where every version's front is the very same subtree are
// skipped unvisited, without reading the subtree: the fronts are opened tallest first,
// so a subtree that the versions share meets its twins at one height.
template <WalkKeys Keys = WalkKeys::All, size_t K, typename V, bool Counted, class Visit>
void merge_walk(const Node<V, Counted>* const (&roots)[K], Visit&& visit) {
  using Front = WalkFront<Node<V, Counted>>;
  Front fronts[K];
  for (size_t i = 0; i < K; ++i) fronts[i].start(roots[i]);
  for (;;) {
    const typename Front::Item* tops[K];
    bool any = false, all_same = true;
    for (size_t i = 0; i < K; ++i) {
      tops[i] = fronts[i].top();
      if (!tops[i]) {
        all_same = false;
        continue;
      }
      any = true;
      if (all_same && (!tops[i]->whole || tops[i]->node != tops[0]->node)) all_same = false;
    }
    if (!any) return;
    if (all_same) {
      for (size_t i = 0; i < K; ++i) fronts[i].pop();
      continue;
    }
    uint8_t tallest = 0;
    for (size_t i = 0; i < K; ++i) {
      if (tops[i] && tops[i]->whole && tops[i]->node->height > tallest) tallest = tops[i]->node->height;
    }
    if (tallest > 0) {
      for (size_t i = 0; i < K; ++i) {
        if (tops[i] && tops[i]->whole && tops[i]->node->height == tallest) fronts[i].open();
      }
      continue;
    }
    // Every front is a single node now.
    if constexpr (Keys == WalkKeys::Differing) {
      bool one_record = tops[0] != nullptr;
      for (size_t i = 1; i < K && one_record; ++i) one_record = tops[i] && tops[i]->node->rec == tops[0]->node->rec;
      if (one_record) {
        for (size_t i = 0; i < K; ++i) fronts[i].pop();
        continue;
      }
    }
    // Visit the least key.
    std::string_view least;
    bool have = false;
    for (size_t i = 0; i < K; ++i) {
      if (tops[i] && (!have || tops[i]->node->key_view() < least)) {
        least = tops[i]->node->key_view();
        have = true;
      }
    }
    const Node<V, Counted>* at[K];
    for (size_t i = 0; i < K; ++i) {
      at[i] = tops[i] && tops[i]->node->key_view() == least ? tops[i]->node : nullptr;
    }
    if (!visit(least, at)) return;
    for (size_t i = 0; i < K; ++i) {
      if (at[i]) fronts[i].pop();
    }
  }
}

}  // namespace zelvane::pmap_detail
