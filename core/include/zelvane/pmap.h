// PMap: a persistent (structurally shared, copy-on-write) ordered map from byte-string keys
// to V. Every version is immutable; a change returns a new version sharing untouched nodes.
// Distinct PMap objects may be read, copied and dropped from any threads at once (node
// counts are atomic); one PMap object must not be assigned while another thread reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zelvane/internal/pmap_detail.h"

namespace zelvane {

// Keys compare as unsigned bytes, the shorter first when one is a prefix of the other
// (std::string_view order). V should be cheap to copy, e.g. std::shared_ptr<const Entry>.
// Count is the counting rule: Count::counts(const V&) tells whether a value is
// selected, once, when the value is put; every version knows how many selected values
// each of its subtrees holds, so the selected values can be walked, counted below a
// key and cut into slices without visiting the others.
template <typename V, typename Count = pmap_detail::CountNone>
class PMap {
  using Node = pmap_detail::Node<V, pmap_detail::kCounts<Count>>;
  using Tree = pmap_detail::Tree<V, Count>;
  using Ref = pmap_detail::Ref<V, pmap_detail::kCounts<Count>>;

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

  // One key with its value, as the versions that hold it share it (a node copy takes a
  // reference, never a copy): a counted handle, cheap to copy, immutable.
  using Record = pmap_detail::RecordRef<V>;

  // A new version with `key` mapped to `value` (inserted or replaced).
  PMap insert(std::string_view key, V value) const { return insert(Record(key, value)); }
  // As insert, holding `record` itself under its key: the new version shares it with
  // every other holder.
  PMap insert(const Record& record) const {
    bool replaced = false;
    Ref r = Tree::insert(root_, record.get(), replaced);
    if (r->red) r = Tree::recolor(std::move(r), false);
    return PMap(r.take(), replaced ? size_ : size_ + 1);
  }

  // Gives `key`, which must be present, the value `value`, in this version: nodes on its
  // path that this version alone holds are edited in place, the others copied once (a
  // copy holds its children, so everything below it is copied too). Other versions never
  // change. A run of assignments to one working version therefore copies each shared
  // node at most once. Gives false, changing nothing, when the key is absent.
  bool assign(std::string_view key, V value) {
    if (!Tree::find(root_, key)) return false;
    replace(key, std::move(value));
    return true;
  }

  // As assign, for a `key` the caller knows this version holds (no search first).
  void replace(std::string_view key, V value) { replace(Record(key, value)); }
  // As replace, holding `record` itself under its key, which this version holds.
  void replace(Record record) {
    const std::string_view key = record.key();
    const uint8_t selected = Count::counts(record.value()) ? 1 : 0;
    auto* rec = record.take();
    Node* path[pmap_detail::kMaxHeight];
    int depth = 0;
    for (Node** link = &root_;;) {
      Node* n = *link;
      if (n->refs.load(std::memory_order_acquire) != 1) {
        Node* copy = Tree::make(n->red, Ref::share(n->left), n, Ref::share(n->right)).take();
        pmap_detail::release(n);  // still held by the versions that share it
        *link = n = copy;
      }
      path[depth++] = n;
      const int c = Tree::compare(key, n);
      if (c == 0) {
        std::swap(n->rec, rec);
        rec->release();
        if (n->selected != selected) {
          // Every node on the path is this version's own now: fix the counts in place.
          n->selected = selected;
          for (int i = 0; i < depth; ++i) path[i]->set_counted(selected ? path[i]->counted + 1 : path[i]->counted - 1);
        }
        return;
      }
      link = c < 0 ? &n->left : &n->right;
    }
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
  // without a visit, and so is a key whose record both share (a node copied along a
  // path), so the cost follows the changed paths. f may return bool; false stops the walk.
  template <class F, class Same = std::equal_to<V>>
  void diff(const PMap& other, F&& f, Same same = {}) const {
    const Node* roots[2] = {root_, other.root_};
    pmap_detail::merge_walk<pmap_detail::WalkKeys::Differing>(roots, [&](std::string_view key,
                                                                          const Node* const(&at)[2]) {
      if (!changed(at[0], at[1], same)) return true;
      return call(f, key, value_of(at[0]), value_of(at[1]));
    });
  }

  // Ordered three-way merge walk: f(std::string_view key, const V* base, const V* ours,
  // const V* theirs) in key order for every key where `ours` or `theirs` differs from
  // `base` (absent on one side only, or values not same()). A subtree or a key's record
  // that all three share is skipped without a visit. f may return bool; false stops the
  // walk.
  template <class F, class Same = std::equal_to<V>>
  static void diff3(const PMap& base, const PMap& ours, const PMap& theirs, F&& f, Same same = {}) {
    const Node* roots[3] = {base.root_, ours.root_, theirs.root_};
    pmap_detail::merge_walk<pmap_detail::WalkKeys::Differing>(roots, [&](std::string_view key,
                                                                          const Node* const(&at)[3]) {
      if (!changed(at[0], at[1], same) && !changed(at[0], at[2], same)) return true;
      return call(f, key, value_of(at[0]), value_of(at[1]), value_of(at[2]));
    });
  }

  // What merge3's choose gives one key: ours kept, a new value, or no value.
  struct Choice {
    enum class Kind : uint8_t { Ours, Put, Remove };
    Kind kind = Kind::Ours;
    V value{};
    // For a Put, the record of the key and `value` to hold, when the chooser made one
    // to share; otherwise the merge makes it.
    Record record{};
  };

  // Three-way merge: a new version, `ours` where `theirs` left things as in `base`, and
  // elsewhere what choose(std::string_view key, const V* base, const V* ours, const V*
  // theirs) gives (null where absent). choose is called in key order for every key where
  // `theirs` differs from `base` (as diff3 sees it) unless `ours` holds the very same record
  // or lacks the key as `theirs` does; it returns a Choice.
  //
  // One walk down the three versions side by side: a subtree `theirs` shares with `base` or
  // with `ours` is taken from `ours` unvisited, and while the three hold a node with one
  // key at one place (versions grown from one another by replacing values), the merged
  // nodes are built from those of `ours` on the way back up, so each changed path is
  // copied once and no key is looked up again. Changes where the shapes part (keys added
  // or removed on one side) are applied after the walk, one at a time.
  template <class Choose, class Same = std::equal_to<V>>
  static PMap merge3(const PMap& base, const PMap& ours, const PMap& theirs, Choose&& choose, Same same = {}) {
    Merge3<Choose, Same> m{choose, same, {}};
    PMap out(m.node(base.root_, ours.root_, theirs.root_).take(), ours.size_);
    for (auto& [key, choice] : m.later) {
      if (choice.kind == Choice::Kind::Remove) {
        out = out.erase(key);
        continue;
      }
      Record record = choice.record ? std::move(choice.record) : Record(key, choice.value);
      if (out.contains(key)) {
        out.replace(std::move(record));
      } else {
        out = out.insert(record);
      }
    }
    return out;
  }

  // How many values the counting rule selects in this version.
  size_t counted() const noexcept { return pmap_detail::counted_of(root_); }

  // How many selected values sit under keys for which below(key) is true. `below` must
  // be true for a leading run of the keys in order and false for the rest.
  template <class Below>
  size_t counted_below(Below&& below) const {
    size_t total = 0;
    for (const Node* n = root_; n;) {
      if (below(n->key_view())) {
        total += pmap_detail::counted_of(n->left) + n->selected;
        n = n->right;
      } else {
        n = n->left;
      }
    }
    return total;
  }

  // In-order walk over the selected values numbered `first` to `first + count - 1`,
  // counting from 0 in key order among the selected ones; subtrees without a selected
  // value are passed over. f as for walk_from.
  template <class F>
  void walk_counted(size_t first, size_t count, F&& f) const {
    const Node* stack[pmap_detail::kMaxHeight];
    int top = 0;
    size_t rank = first;
    for (const Node* n = root_; n;) {
      const size_t left = pmap_detail::counted_of(n->left);
      if (rank < left) {
        stack[top++] = n;
        n = n->left;
        continue;
      }
      rank -= left;
      if (rank < n->selected) {
        stack[top++] = n;
        break;
      }
      rank -= n->selected;
      n = n->right;
    }
    // Each node pushed has its right child, and its record when selected,
    // fetched ahead: the walk reaches them once the node is popped, and the
    // fetches overlap the descent meanwhile.
    auto fetch_ahead = [](const Node* n) {
      __builtin_prefetch(n->right);
      if (n->selected) __builtin_prefetch(n->rec);
    };
    for (int i = 0; i < top; ++i) fetch_ahead(stack[i]);
    while (top > 0 && count > 0) {
      const Node* n = stack[--top];
      if (n->selected) {
        if (!call(f, n->key_view(), n->value())) return;
        --count;
      }
      for (const Node* c = n->right; c && c->counted; c = c->left) {
        fetch_ahead(c);
        stack[top++] = c;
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
  // red child, equal black counts on every path, stored heights, selections and counts,
  // and the size. For tests.
  bool valid() const {
    if (root_ && root_->red) return false;
    size_t count = 0;
    const Node* prev = nullptr;
    return check(root_, prev, count) >= 0 && count == size_;
  }

 private:
  friend struct pmap_detail::Access;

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
    if (n->selected != (Count::counts(n->value()) ? 1 : 0)) return -1;
    if (n->counted != n->selected + pmap_detail::counted_of(n->left) + pmap_detail::counted_of(n->right)) return -1;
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

  static const V* value_of(const Node* n) noexcept { return n ? &n->value() : nullptr; }

  // The walk of merge3. `later` keeps, in key order, the choices made where the
  // versions' shapes part.
  template <class Choose, class Same>
  struct Merge3 {
    Choose& choose;
    Same& same;
    std::vector<std::pair<std::string, Choice>> later;

    static bool same_key(const Node* a, const Node* b) noexcept {
      return a->rec == b->rec || a->key_view() == b->key_view();
    }

    // What the key of b, o and t (one key, every one present) becomes.
    Choice at_key(const Node* b, const Node* o, const Node* t) {
      if (!changed(b, t, same) || o->rec == t->rec) return {};
      return choose(t->key_view(), &b->value(), &o->value(), &t->value());
    }

    // The merged subtree that stands for `o`, where b, o and t (each may be null) hold the
    // keys of one and the same range in their versions.
    Ref node(const Node* b, Node* o, const Node* t) {
      if (t == b || t == o) return Ref::share(o);
      if (b && o && t && same_key(o, t) && same_key(o, b)) {
        for (const Node* n : {b, static_cast<const Node*>(o), t}) {
          __builtin_prefetch(n->left);
          __builtin_prefetch(n->right);
        }
        Ref left = node(b->left, o->left, t->left);
        Choice choice = at_key(b, o, t);
        if (choice.kind == Choice::Kind::Remove) later.emplace_back(std::string(o->key_view()), std::move(choice));
        Ref right = node(b->right, o->right, t->right);
        if (choice.kind != Choice::Kind::Put) {
          if (left.get() == o->left && right.get() == o->right) return Ref::share(o);
          return Tree::make(o->red, std::move(left), o, std::move(right));
        }
        const Record record = choice.record ? std::move(choice.record) : Record(o->key_view(), choice.value);
        return Tree::make(o->red, std::move(left), record.get(), std::move(right));  // holds its own reference
      }
      // The shapes part here: walk the three ranges key by key.
      const Node* roots[3] = {b, o, t};
      pmap_detail::merge_walk<pmap_detail::WalkKeys::Differing>(roots, [&](std::string_view key,
                                                                            const Node* const(&at)[3]) {
        if (!changed(at[0], at[2], same)) return true;
        if (at[1] && at[2] ? at[1]->rec == at[2]->rec : at[1] == at[2]) return true;
        Choice choice = choose(key, value_of(at[0]), value_of(at[1]), value_of(at[2]));
        if (choice.kind != Choice::Kind::Ours) later.emplace_back(std::string(key), std::move(choice));
        return true;
      });
      return Ref::share(o);
    }
  };


  // Whether a key's node in one version and in another hold different values. One
  // record in both (a node copied along a path) holds the very same value.
  template <class Same>
  static bool changed(const Node* a, const Node* b, Same& same) {
    if (!a || !b) return a != b;
    return a->rec != b->rec && !same(a->value(), b->value());
  }

  Node* root_ = nullptr;  // counted reference; null when empty
  size_t size_ = 0;
};

namespace pmap_detail {
struct Access {
  template <typename V, typename C>
  static const Node<V, kCounts<C>>* root(const PMap<V, C>& map) noexcept {
    return map.root_;
  }
};
}  // namespace pmap_detail

}  // namespace zelvane
