// Slab pool: small fixed-size blocks for the persistent map's nodes and key records, so
// that a put's new path is carved from large chunks the process already touched instead
// of fresh heap pages one allocation at a time.
//
// Blocks come in size classes of kGrain bytes up to kMaxBlock; each class keeps a free
// list. A Depot owns the chunks and the shared free lists under one mutex; a Cache keeps
// one thread's free lists and trades with its depot in batches: freed blocks in the
// batches they were given back in (handed on whole, no block read), fresh ones as runs
// of side-by-side blocks that the cache hands out in order. Memory handed to a depot
// stays with it until the depot is destroyed (the process-wide one never is): freed
// blocks are reused for blocks of the same class, never returned to the system.
//
// Threads: a Depot may be used from any thread. A Cache belongs to one thread at a time.
// slab_allocate / slab_deallocate may be called from any thread; a block may be freed
// on a thread other than the one that allocated it. Under ASan, TSan or MSan they are
// plain ::operator new / ::operator delete, so the sanitizers see every block.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zelvane::slab {

inline constexpr size_t kGrain = 8;
inline constexpr size_t kMaxBlock = 256;
inline constexpr size_t kClasses = kMaxBlock / kGrain;
// Blocks a cache takes from its depot at once, and gives back once it holds twice this.
inline constexpr size_t kBatch = 64;
// Size of each chunk the depot maps (one huge page where the system gives them).
inline constexpr size_t kChunkBytes = size_t{2} << 20;

// The class of a block of `bytes` (1 .. kMaxBlock) and the bytes such a block spans.
constexpr size_t class_of(size_t bytes) noexcept { return (bytes + kGrain - 1) / kGrain - 1; }
constexpr size_t class_bytes(size_t cls) noexcept { return (cls + 1) * kGrain; }

// The chunks and the shared free lists. Blocks are linked through their first word
// while free. A thread of the depot's own maps chunks ahead and touches each of their
// pages, so that the block carved first from a chunk does not wait on the kernel's page
// faults (which zero 2 MiB and may compact memory to find a huge page): once the first
// chunk is half carved it maps one, and from the second chunk on it keeps kAhead ready,
// so that it has a whole chunk's carving and more to map each; when none is ready in
// time, the carving maps one itself.
class Depot {
 public:
  Depot() = default;
  Depot(const Depot&) = delete;
  Depot& operator=(const Depot&) = delete;
  // Stops the thread that maps ahead and unmaps every chunk: no block of this depot may
  // be in use or in a cache afterwards.
  ~Depot();

  // What take hands out: freed blocks as a list (null-terminated, through the first
  // word), or, when the class has none free, a run of fresh blocks side by side, carved
  // from the chunks and not yet linked; `n` blocks either way.
  struct Taken {
    void* list = nullptr;
    char* run = nullptr;
    size_t n = 0;
  };
  // Up to `want` (at least 1) blocks of class `cls`. Freed blocks are kept as the
  // batches they were given in, so taking a batch reads none of its blocks. Throws
  // std::bad_alloc when no chunk can be mapped.
  Taken take(size_t cls, size_t want);
  // Adds the list of `n` blocks of class `cls` that starts at `head` to the shared ones.
  void give(size_t cls, void* head, size_t n) noexcept;

  // Bytes of blocks carved from the chunks so far: those in use plus those free in
  // some list. Grows only when no freed block of the class was at hand.
  size_t carved_bytes() const;

 private:
  // Chunks kept mapped ahead once the first chunk is used up.
  static constexpr size_t kAhead = 2;

  // Under mutex_: asks the thread that maps ahead for chunks, starting it on first
  // use, when fewer are ready than the rule above wants and none is on its way.
  void map_ahead();
  void map_ahead_loop();

  struct Batch {
    void* head;
    size_t n;
  };

  mutable std::mutex mutex_;
  // Each class's freed blocks: the batches given, and a list of those given when no
  // room for one more batch could be had (walked when taken).
  std::vector<Batch> batches_[kClasses];
  void* loose_[kClasses] = {};
  char* next_ = nullptr;  // the unused rest of the newest chunk
  char* end_ = nullptr;
  size_t carved_ = 0;
  std::vector<void*> chunks_;
  // The chunks mapped ahead (the first ready_count_), whether more are asked for, and
  // the thread that maps them; all under mutex_.
  void* ready_[kAhead] = {};
  size_t ready_count_ = 0;
  bool asked_ = false;
  bool stopping_ = false;
  std::condition_variable wake_;
  std::thread mapper_;
};

// One thread's free lists in front of a depot.
class Cache {
 public:
  explicit Cache(Depot& depot) noexcept : depot_(depot) {}
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
  ~Cache() { flush(); }

  // A block of at least `bytes` (1 .. kMaxBlock), aligned to kGrain.
  void* allocate(size_t bytes);
  // Frees a block this cache's depot gave out for the same `bytes`, by any cache.
  void deallocate(void* p, size_t bytes) noexcept;
  // Gives every block this cache holds back to the depot.
  void flush() noexcept;

 private:
  // A class's freed blocks (`n` of them, from `head`), then the rest of the fresh run
  // the depot carved last for it (`run_n` blocks from `run`).
  struct List {
    void* head = nullptr;
    size_t n = 0;
    char* run = nullptr;
    size_t run_n = 0;
  };
  Depot& depot_;
  List lists_[kClasses];
};

// The process-wide pool: a block of `bytes` (any size; sizes above kMaxBlock and types
// aligned beyond kGrain go to ::operator new), and its release with the same `bytes`.
void* slab_allocate(size_t bytes);
void slab_deallocate(void* p, size_t bytes) noexcept;

// A standard allocator over the process-wide pool, for std::allocate_shared of small
// objects that many versions keep (an entry, a commit, with their counts).
template <typename T>
struct SlabAllocator {
  static_assert(alignof(T) <= kGrain, "the slab pool aligns blocks to kGrain");
  using value_type = T;
  SlabAllocator() noexcept = default;
  template <typename U>
  SlabAllocator(const SlabAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(slab_allocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { slab_deallocate(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const SlabAllocator<U>&) const noexcept {
    return true;
  }
};

// A shared T from the pool, its count in the same block.
template <typename T>
std::shared_ptr<T> make_pooled() {
  return std::allocate_shared<T>(SlabAllocator<T>());
}

// The process-wide depot's carved_bytes() (0 under the sanitizers): with the heap's own
// count, what the map's nodes and records occupy.
size_t slab_carved_bytes();

}  // namespace zelvane::slab
