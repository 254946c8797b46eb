// The slab pool: chunks, shared free lists and per-thread caches.

#include "zelvane/slab_pool.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <system_error>
#include <utility>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELVANE_SLAB_PLAIN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZELVANE_SLAB_PLAIN 1
#endif
#endif

namespace zelvane::slab {
namespace {

void*& next_of(void* block) noexcept { return *static_cast<void**>(block); }

// The one system-specific step (POSIX): `bytes` (a multiple of kChunkBytes) of fresh
// zero-filled memory aligned to kChunkBytes; null when the system has none to give.
// With `huge`, the kernel is asked to back it with huge pages (one page fault per chunk
// instead of one per 4 KiB page, but that one fault zeroes the whole chunk and may
// compact memory first: milliseconds, for the thread that maps ahead to pay). Without,
// each 4 KiB page costs its own small fault when first touched, spread over the
// carvings. unmap_chunk returns what map_chunk gave.
void* map_chunk(size_t bytes, bool huge) noexcept {
  const size_t span = bytes + kChunkBytes;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kChunkBytes - 1) & ~(uintptr_t{kChunkBytes} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t tail = aligned + bytes, stop = start + span;
  if (stop > tail) ::munmap(reinterpret_cast<void*>(tail), stop - tail);
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
  // Advice only: failure changes nothing.
  ::madvise(reinterpret_cast<void*>(aligned), bytes, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void unmap_chunk(void* chunk, size_t bytes) noexcept { ::munmap(chunk, bytes); }

// Writes one byte of every 4 KiB page of a fresh chunk, so that the kernel backs
// each page now (one huge page where it gives them) rather than on the first use.
void touch_pages(void* chunk, size_t bytes) noexcept {
  volatile char* p = static_cast<char*>(chunk);
  for (size_t at = 0; at < bytes; at += 4096) p[at] = 0;
}

}  // namespace

Depot::~Depot() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (mapper_.joinable()) mapper_.join();
  for (size_t i = 0; i < ready_count_; ++i) unmap_chunk(ready_[i], kChunkBytes);
  for (void* chunk : chunks_) unmap_chunk(chunk, kChunkBytes);
}

void Depot::map_ahead() {
  const bool first = chunks_.size() < 2;
  if (asked_ || stopping_ || ready_count_ >= (first ? 1 : kAhead)) return;
  if (first && static_cast<size_t>(end_ - next_) > kChunkBytes / 2) return;
  if (!mapper_.joinable()) {
    try {
      mapper_ = std::thread([this] { map_ahead_loop(); });
    } catch (const std::system_error&) {
      return;  // no thread to spare: chunks are mapped when needed, as without one
    }
  }
  asked_ = true;
  wake_.notify_one();
}

void Depot::map_ahead_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return asked_ || stopping_; });
    // Fills up to what map_ahead asked for; stops at a chunk the system would not
    // give (the next carving that finds none ready maps its own).
    const size_t want = chunks_.size() < 2 ? 1 : kAhead;
    while (!stopping_ && ready_count_ < want) {
      lock.unlock();
      void* chunk = map_chunk(kChunkBytes, true);
      if (chunk) touch_pages(chunk, kChunkBytes);
      lock.lock();
      if (!chunk) break;
      ready_[ready_count_++] = chunk;
    }
    asked_ = false;
    if (stopping_) return;
  }
}

Depot::Taken Depot::take(size_t cls, size_t want) {
  const size_t size = class_bytes(cls);
  std::lock_guard lock(mutex_);
  Taken out;
  std::vector<Batch>& batches = batches_[cls];
  if (!batches.empty()) {
    Batch& batch = batches.back();
    out.list = batch.head;
    if (batch.n <= want) {
      out.n = batch.n;
      batches.pop_back();
      return out;
    }
    void* last = batch.head;
    for (size_t i = 1; i < want; ++i) last = next_of(last);
    batch.head = next_of(last);
    batch.n -= want;
    next_of(last) = nullptr;
    out.n = want;
    return out;
  }
  if (void* head = loose_[cls]) {
    void* last = head;
    for (out.n = 1; out.n < want && next_of(last); ++out.n) last = next_of(last);
    loose_[cls] = next_of(last);
    next_of(last) = nullptr;
    out.list = head;
    return out;
  }
  if (static_cast<size_t>(end_ - next_) < size) {
    chunks_.reserve(chunks_.size() + 1);  // may throw before anything changes
    // None ready (the first chunk, or the thread that maps ahead had no processor
    // or no memory in time): a chunk of small pages, so that no one carving pays
    // for faulting in the whole chunk.
    void* chunk = ready_count_ > 0 ? ready_[--ready_count_] : map_chunk(kChunkBytes, false);
    if (!chunk) throw std::bad_alloc();
    chunks_.push_back(chunk);
    next_ = static_cast<char*>(chunk);
    end_ = next_ + kChunkBytes;
  }
  const size_t fit = static_cast<size_t>(end_ - next_) / size;
  out.n = want < fit ? want : fit;
  out.run = next_;
  next_ += out.n * size;
  carved_ += out.n * size;
  map_ahead();
  return out;
}

void Depot::give(size_t cls, void* head, size_t n) noexcept {
  if (n == 0) return;
  std::lock_guard lock(mutex_);
  try {
    batches_[cls].push_back(Batch{head, n});
  } catch (const std::bad_alloc&) {
    void* tail = head;
    while (next_of(tail)) tail = next_of(tail);
    next_of(tail) = loose_[cls];
    loose_[cls] = head;
  }
}

size_t Depot::carved_bytes() const {
  std::lock_guard lock(mutex_);
  return carved_;
}

void* Cache::allocate(size_t bytes) {
  const size_t cls = class_of(bytes);
  List& list = lists_[cls];
  if (!list.head && list.run_n == 0) {
    const Depot::Taken taken = depot_.take(cls, kBatch);
    list.head = taken.list;
    list.run = taken.run;
    if (taken.list) {
      list.n = taken.n;
    } else {
      list.run_n = taken.n;
    }
  }
  if (void* b = list.head) {
    // Freed blocks are often cold: fetching the next one now takes its miss off
    // the next allocation's path.
    list.head = next_of(b);
    __builtin_prefetch(list.head, 1);
    --list.n;
    return b;
  }
  void* b = list.run;
  list.run += class_bytes(cls);
  --list.run_n;
  return b;
}

void Cache::deallocate(void* p, size_t bytes) noexcept {
  const size_t cls = class_of(bytes);
  List& list = lists_[cls];
  next_of(p) = list.head;
  list.head = p;
  if (++list.n < 2 * kBatch) return;
  // Keep kBatch blocks, give the rest (the older ones, behind them) back.
  void* last_kept = list.head;
  for (size_t i = 1; i < kBatch; ++i) last_kept = next_of(last_kept);
  void* rest = next_of(last_kept);
  next_of(last_kept) = nullptr;
  depot_.give(cls, rest, list.n - kBatch);
  list.n = kBatch;
}

void Cache::flush() noexcept {
  for (size_t cls = 0; cls < kClasses; ++cls) {
    List& list = lists_[cls];
    // The unused rest of the run goes back linked, as freed blocks.
    for (; list.run_n > 0; --list.run_n, list.run += class_bytes(cls)) {
      next_of(list.run) = list.head;
      list.head = list.run;
      ++list.n;
    }
    depot_.give(cls, list.head, list.n);
    list = {};
  }
}

#ifdef ZELVANE_SLAB_PLAIN

void* slab_allocate(size_t bytes) { return ::operator new(bytes); }
void slab_deallocate(void* p, size_t) noexcept { ::operator delete(p); }
size_t slab_carved_bytes() { return 0; }

#else

namespace {

// Never destroyed: blocks may be freed by destructors that run at exit.
Depot& global_depot() {
  static Depot* depot = new Depot;
  return *depot;
}

// The calling thread's cache, in storage with no constructor or destructor of its own:
// reaching a thread-local object that has either costs a look-up of its guard besides
// its own, and this one is reached on every block. The cache is made in it on the
// thread's first block, and ended (its blocks given back) by the destructor of a second
// thread-local, reached only then. Once the cache is gone (the thread is ending, and a
// later destructor frees a map), the thread's blocks come from and go straight to the
// depot.
struct ThreadSlot {
  enum class State : unsigned char { kNone, kLive, kGone };
  alignas(Cache) unsigned char storage[sizeof(Cache)];
  State state;
  Cache* cache() noexcept { return std::launder(reinterpret_cast<Cache*>(storage)); }
};
thread_local ThreadSlot thread_slot;  // zero-filled: kNone

struct ThreadSlotEnd {
  ~ThreadSlotEnd() {
    thread_slot.cache()->~Cache();
    thread_slot.state = ThreadSlot::State::kGone;
  }
};
thread_local ThreadSlotEnd thread_slot_end;

// The calling thread's cache, made on first use; null once it is gone.
Cache* thread_cache() {
  ThreadSlot& slot = thread_slot;
  if (slot.state == ThreadSlot::State::kLive) [[likely]]
    return slot.cache();
  if (slot.state == ThreadSlot::State::kGone) return nullptr;
  Cache* cache = ::new (static_cast<void*>(slot.storage)) Cache(global_depot());
  slot.state = ThreadSlot::State::kLive;
  [[maybe_unused]] ThreadSlotEnd& end = thread_slot_end;  // registers its destructor
  return cache;
}

}  // namespace

void* slab_allocate(size_t bytes) {
  if (bytes == 0 || bytes > kMaxBlock) return ::operator new(bytes);
  if (Cache* cache = thread_cache()) [[likely]]
    return cache->allocate(bytes);
  const Depot::Taken taken = global_depot().take(class_of(bytes), 1);
  return taken.list ? taken.list : taken.run;
}

void slab_deallocate(void* p, size_t bytes) noexcept {
  if (bytes == 0 || bytes > kMaxBlock) {
    ::operator delete(p);
    return;
  }
  if (Cache* cache = thread_cache()) [[likely]] {
    cache->deallocate(p, bytes);
    return;
  }
  next_of(p) = nullptr;
  global_depot().give(class_of(bytes), p, 1);
}

size_t slab_carved_bytes() { return global_depot().carved_bytes(); }

#endif

}  // namespace zelvane::slab
