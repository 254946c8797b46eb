// PMap: a persistent (structurally shared, copy-on-write) ordered map from byte-string keys
// to V. Every version is immutable; a change returns a new version sharing untouched nodes.
// Distinct PMap objects may be read, copied and dropped from any threads at once (node
// counts are atomic); one PMap object must not be assigned while another thread reads it.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "zelvane/pmap_detail.h"

namespace zelvane {

// Keys compare as unsigned bytes, the shorter first when one is a prefix of the other
// (std::string_view order). V should be cheap to copy, e.g. std::shared_ptr<const Entry>.
template <typename V>
class PMap {
  using Node = pmap_detail::Node<V>;
  using Tree = pmap_detail::Tree<V>;
  using Ref = pmap_detail::Ref<V>;

 public:
  PMap() noexcept = default;
  PMap(const PMap& o) noexcept : root_(o.root_), size_(o.size_) { pmap_detail::retain(root_); }
  PMap(PMap&& o) noexcept : root_(std::exchange(o.root_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  PMap& operator=(const PMap& o) noexcept {
    PMap copy(o);
    swap(copy);
    return *this;
  }
  PMap& operator=(PMap&& o) noexcept {
    PMap moved(std::move(o));
    swap(moved);
    return *this;
  }
  ~PMap() { pmap_detail::release(root_); }

  void swap(PMap& o) noexcept {
    std::swap(root_, o.root_);
    std::swap(size_, o.size_);
  }

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // The value stored under `key`, or nullptr. The pointer lives as long as this version.
  const V* find(std::string_view key) const noexcept {
    const Node* n = Tree::find(root_, key);
    return n ? &n->value() : nullptr;
  }
  bool contains(std::string_view key) const noexcept { return Tree::find(root_, key) != nullptr; }

  // A new version with `key` mapped to `value` (inserted or replaced).
  PMap insert(std::string_view key, V value) const {
    bool replaced = false;
    auto* rec = pmap_detail::Rec<V>::make(key, value);
    Ref r;
    try {
      r = Tree::insert(root_, rec, replaced);
    } catch (...) {
      rec->release();
      throw;
    }
    rec->release();  // the new node holds its own reference
    if (r->red) r = Tree::recolor(std::move(r), false);
    return PMap(r.take(), replaced ? size_ : size_ + 1);
  }

  // A new version without `key`; a version sharing this one's root when it is absent.
  PMap erase(std::string_view key) const {
    if (!Tree::find(root_, key)) return *this;
    Ref r = Tree::erase(root_, key);
    if (r && r->red) r = Tree::recolor(std::move(r), false);
    return PMap(r.take(), size_ - 1);
  }

  // In-order walk over the keys >= `from`. f(std::string_view key, const V& value) may
  // return bool; false stops the walk.
  template <class F>
  void walk_from(std::string_view from, F&& f) const {
    const Node* stack[pmap_detail::kMaxHeight];
    int top = 0;
    for (const Node* n = root_; n;) {
      if (Tree::compare(from, n) <= 0) {
        stack[top++] = n;
        n = n->left;
      } else {
        n = n->right;
      }
    }
    walk_stack(stack, top, f);
  }

  // In-order walk over every key; f as for walk_from.
  template <class F>
  void for_each(F&& f) const {
    const Node* stack[pmap_detail::kMaxHeight];
    int top = 0;
    for (const Node* n = root_; n; n = n->left) stack[top++] = n;
    walk_stack(stack, top, f);
  }

  // In-order walk over the keys that begin with `prefix`; f as for walk_from.
  template <class F>
  void walk_prefix(std::string_view prefix, F&& f) const {
    walk_from(prefix, [&](std::string_view key, const V& value) {
      if (key.substr(0, prefix.size()) != prefix) return false;
      return call(f, key, value);
    });
  }

  // Ordered merge walk of two versions: f(std::string_view key, const V* mine,
  // const V* other) for every key present in either, in key order, except keys whose
  // values satisfy same(mine, other). A subtree that both versions share is skipped
  // without a visit. f may return bool; false stops the walk.
  template <class F, class Same = std::equal_to<V>>
  void diff(const PMap& other, F&& f, Same same = {}) const {
    DiffCursor a(root_), b(other.root_);
    for (;;) {
      const Item* x = a.top();
      const Item* y = b.top();
      if (!x && !y) return;
      if (x && y && x->node == y->node && x->whole == y->whole && x->whole) {
        a.pop();
        b.pop();
        continue;
      }
      // Bring both fronts down to single nodes, opening the taller subtree first so that
      // a subtree shared by both meets its twin at the same height.
      uint8_t hx = x && x->whole ? x->node->height : 0;
      uint8_t hy = y && y->whole ? y->node->height : 0;
      if (hx || hy) {
        if (hx >= hy && hx) a.open();
        if (hy >= hx && hy) b.open();
        continue;
      }
      int c = !x ? 1 : !y ? -1 : x->node->key_view().compare(y->node->key_view());
      if (c < 0) {
        if (!call(f, x->node->key_view(), &x->node->value(), static_cast<const V*>(nullptr))) return;
        a.pop();
      } else if (c > 0) {
        if (!call(f, y->node->key_view(), static_cast<const V*>(nullptr), &y->node->value())) return;
        b.pop();
      } else {
        // One record in both (a node copied along a path) holds the very same value.
        if (x->node->rec != y->node->rec && !same(x->node->value(), y->node->value()) &&
            !call(f, x->node->key_view(), &x->node->value(), &y->node->value())) {
          return;
        }
        a.pop();
        b.pop();
      }
    }
  }

  // True when both versions share the same root node.
  bool same_root(const PMap& other) const noexcept { return root_ == other.root_; }

  // Bytes of the tree nodes reachable from this version. Not counted: each key's record
  // (the key bytes and V, held once and shared by every copy of its node) and what V
  // points to.
  size_t node_bytes() const {
    size_t count = 0;
    count_nodes(root_, count);
    return count * sizeof(Node);
  }
  static constexpr size_t bytes_per_node() noexcept { return sizeof(Node); }

  // The tree's height (0 when empty); for tests and benchmarks.
  int height() const noexcept { return pmap_detail::height_of(root_); }

  // Checks the tree's invariants: keys strictly ascending, black root, no red node with a
  // red child, equal black counts on every path, stored heights and the size. For tests.
  bool valid() const {
    if (root_ && root_->red) return false;
    size_t count = 0;
    const Node* prev = nullptr;
    return check(root_, prev, count) >= 0 && count == size_;
  }

 private:
  PMap(Node* root, size_t size) noexcept : root_(root), size_(size) {}

  template <class F, class... A>
  static bool call(F& f, A&&... args) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&, A...>>) {
      f(std::forward<A>(args)...);
      return true;
    } else {
      return static_cast<bool>(f(std::forward<A>(args)...));
    }
  }

  template <class F>
  static void walk_stack(const Node** stack, int top, F& f) {
    while (top > 0) {
      const Node* n = stack[--top];
      if (!call(f, n->key_view(), n->value())) return;
      for (const Node* c = n->right; c; c = c->left) stack[top++] = c;
    }
  }

  // Black height of `n`, or -1 when an invariant fails below it.
  static int check(const Node* n, const Node*& prev, size_t& count) {
    if (!n) return 0;
    if (n->red && (Tree::red(n->left) || Tree::red(n->right))) return -1;
    int hl = pmap_detail::height_of(n->left), hr = pmap_detail::height_of(n->right);
    if (n->height != 1 + (hl > hr ? hl : hr)) return -1;
    int bl = check(n->left, prev, count);
    if (bl < 0) return -1;
    if (prev && prev->key_view().compare(n->key_view()) >= 0) return -1;
    prev = n;
    ++count;
    int br = check(n->right, prev, count);
    if (br != bl) return -1;
    return bl + (n->red ? 0 : 1);
  }

  static void count_nodes(const Node* n, size_t& count) {
    for (; n; n = n->right) {
      ++count;
      count_nodes(n->left, count);
    }
  }

  // The rest of an in-order walk: a stack whose top is the next thing in order, either
  // one node on its own or a whole subtree not yet opened.
  struct Item {
    const Node* node;
    bool whole;
  };
  class DiffCursor {
   public:
    explicit DiffCursor(const Node* root) noexcept {
      if (root) items_[n_++] = {root, true};
    }
    const Item* top() const noexcept { return n_ ? &items_[n_ - 1] : nullptr; }
    void pop() noexcept { --n_; }
    // Replaces the whole subtree on top by its right subtree, its own node and its left
    // subtree (left on top).
    void open() noexcept {
      const Node* t = items_[--n_].node;
      if (t->right) items_[n_++] = {t->right, true};
      items_[n_++] = {t, false};
      if (t->left) items_[n_++] = {t->left, true};
    }

   private:
    // Each open leaves at most two items below the next subtree, one level lower.
    Item items_[2 * pmap_detail::kMaxHeight + 2];
    int n_ = 0;
  };

  Node* root_ = nullptr;  // counted reference; null when empty
  size_t size_ = 0;
};

}  // namespace zelvane
