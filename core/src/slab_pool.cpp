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
// zero-filled memory aligned to kChunkBytes, asking the kernel to back it with huge
// pages (one page fault per chunk instead of one per 4 KiB page); null when the system
// has none to give. unmap_chunk returns what map_chunk gave.
void* map_chunk(size_t bytes) noexcept {
  const size_t span = bytes + kChunkBytes;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kChunkBytes - 1) & ~(uintptr_t{kChunkBytes} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t tail = aligned + bytes, stop = start + span;
  if (stop > tail) ::munmap(reinterpret_cast<void*>(tail), stop - tail);
#ifdef MADV_HUGEPAGE
  ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);  // advice only: failure changes nothing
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
  if (ready_) unmap_chunk(ready_, kChunkBytes);
  for (void* chunk : chunks_) unmap_chunk(chunk, kChunkBytes);
}

void Depot::map_ahead() {
  if (ready_ || asked_ || stopping_ || static_cast<size_t>(end_ - next_) > kChunkBytes / 2) return;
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
    if (stopping_) return;
    lock.unlock();
    void* chunk = map_chunk(kChunkBytes);
    if (chunk) touch_pages(chunk, kChunkBytes);
    lock.lock();
    ready_ = chunk;  // null when the system had none: the next carving maps its own
    asked_ = false;
  }
}

void* Depot::take(size_t cls, size_t want, size_t& got) {
  const size_t size = class_bytes(cls);
  std::lock_guard lock(mutex_);
  void* head = free_[cls];
  void* tail = nullptr;
  got = 0;
  for (void* b = head; b && got < want; b = next_of(b)) {
    tail = b;
    ++got;
  }
  if (got > 0) {
    free_[cls] = next_of(tail);
    next_of(tail) = nullptr;
    return head;
  }
  if (static_cast<size_t>(end_ - next_) < size) {
    chunks_.reserve(chunks_.size() + 1);  // may throw before anything changes
    void* chunk = std::exchange(ready_, nullptr);
    if (!chunk) chunk = map_chunk(kChunkBytes);
    if (!chunk) throw std::bad_alloc();
    chunks_.push_back(chunk);
    next_ = static_cast<char*>(chunk);
    end_ = next_ + kChunkBytes;
  }
  const size_t fit = static_cast<size_t>(end_ - next_) / size;
  got = want < fit ? want : fit;
  head = next_;
  for (size_t i = 0; i < got; ++i) {
    char* b = next_ + i * size;
    next_of(b) = i + 1 < got ? b + size : nullptr;
  }
  next_ += got * size;
  carved_ += got * size;
  map_ahead();
  return head;
}

void Depot::give(size_t cls, void* head, void* tail, size_t n) noexcept {
  if (n == 0) return;
  std::lock_guard lock(mutex_);
  next_of(tail) = free_[cls];
  free_[cls] = head;
}

size_t Depot::carved_bytes() const {
  std::lock_guard lock(mutex_);
  return carved_;
}

void* Cache::allocate(size_t bytes) {
  const size_t cls = class_of(bytes);
  List& list = lists_[cls];
  if (!list.head) list.head = depot_.take(cls, kBatch, list.n);
  void* b = list.head;
  list.head = next_of(b);
  --list.n;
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
  void* head = next_of(last_kept);
  void* tail = head;
  while (next_of(tail)) tail = next_of(tail);
  next_of(last_kept) = nullptr;
  depot_.give(cls, head, tail, list.n - kBatch);
  list.n = kBatch;
}

void Cache::flush() noexcept {
  for (size_t cls = 0; cls < kClasses; ++cls) {
    List& list = lists_[cls];
    if (!list.head) continue;
    void* tail = list.head;
    while (next_of(tail)) tail = next_of(tail);
    depot_.give(cls, list.head, tail, list.n);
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

// The calling thread's cache. Once the thread's cache is gone (the thread is ending,
// and a later destructor frees a map), its frees go straight to the depot.
struct ThreadCache {
  Cache cache{global_depot()};
  ~ThreadCache();
};
thread_local bool cache_gone = false;
thread_local ThreadCache thread_cache;
ThreadCache::~ThreadCache() { cache_gone = true; }

}  // namespace

void* slab_allocate(size_t bytes) {
  if (bytes == 0 || bytes > kMaxBlock) return ::operator new(bytes);
  if (cache_gone) {
    size_t got = 0;
    return global_depot().take(class_of(bytes), 1, got);
  }
  return thread_cache.cache.allocate(bytes);
}

void slab_deallocate(void* p, size_t bytes) noexcept {
  if (bytes == 0 || bytes > kMaxBlock) {
    ::operator delete(p);
    return;
  }
  if (cache_gone) {
    global_depot().give(class_of(bytes), p, p, 1);
    return;
  }
  thread_cache.cache.deallocate(p, bytes);
}

size_t slab_carved_bytes() { return global_depot().carved_bytes(); }

#endif

}  // namespace zelvane::slab
