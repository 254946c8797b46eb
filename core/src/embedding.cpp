// The embedding arena: one region per vector length, rows carved side by side
// from chunks, a free list per region, and the counted handle over a row.

#include "zelvane/embedding.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "zelvane/cosine.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELVANE_ROWS_PLAIN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZELVANE_ROWS_PLAIN 1
#endif
#endif

namespace zelvane {
namespace embedding_detail {

struct Region;

// Sits right before a row's floats; the floats start 32 bytes further on, so
// every row is aligned for whole-vector loads.
struct alignas(32) RowHeader {
  Embedding::Row row;  // first: Embedding hands out its address as the row's
  std::atomic<uint32_t> refs{1};
  union {
    Region* region = nullptr;  // null for a row allocated on its own
    RowHeader* next_free;      // while on the region's free list
  };
};
static_assert(sizeof(RowHeader) == 32);
static_assert(std::is_standard_layout_v<RowHeader> && offsetof(RowHeader, row) == 0);

float* floats_of(RowHeader* h) noexcept { return reinterpret_cast<float*>(reinterpret_cast<std::byte*>(h) + sizeof *h); }

constexpr size_t kRowAlign = 32;
// Bytes of rows a region carves at once while it is small (at least one row).
constexpr size_t kRegionChunkBytes = size_t{256} << 10;
// Once a region has carved this much, it carves its rows from chunks aligned
// to it, each as large as all before it together up to kMaxChunkBytes, with
// the kernel asked to back them with huge pages: a scan over many rows then
// streams through few pages (fewer translation misses, and the hardware
// fetches ahead across 4 KiB).
constexpr size_t kHugeChunkBytes = size_t{2} << 20;
constexpr size_t kMaxChunkBytes = size_t{32} << 20;

size_t row_bytes(size_t floats) {
  return sizeof(RowHeader) + (floats * sizeof(float) + kRowAlign - 1) / kRowAlign * kRowAlign;
}

// `bytes` (a multiple of kHugeChunkBytes) aligned to kHugeChunkBytes, with
// the kernel asked (POSIX advice, which may go unheeded) to back them with
// huge pages.
std::byte* new_huge_chunk(size_t bytes) {
  void* at = ::operator new(bytes, std::align_val_t{kHugeChunkBytes});
#if defined(MADV_HUGEPAGE)
  ::madvise(at, bytes, MADV_HUGEPAGE);
#endif
  return static_cast<std::byte*>(at);
}

// The rows of one length. Chunks stay with the region for the life of the
// process; freed rows are reused for rows of the same length.
struct Region {
  explicit Region(size_t floats) : stride(row_bytes(floats)) {}

  RowHeader* take() {
    std::lock_guard lock(mutex);
    if (RowHeader* h = free) {
      free = h->next_free;
      return h;
    }
    if (static_cast<size_t>(end - next) < stride) {
      std::byte* chunk;
      size_t bytes;
      if (carved >= kHugeChunkBytes) {
        bytes = std::max(std::min(carved, kMaxChunkBytes), stride);
        bytes = (bytes + kHugeChunkBytes - 1) / kHugeChunkBytes * kHugeChunkBytes;
        chunk = new_huge_chunk(bytes);
      } else {
        bytes = std::max<size_t>(1, kRegionChunkBytes / stride) * stride;
        chunk = static_cast<std::byte*>(::operator new(bytes, std::align_val_t{kRowAlign}));
      }
      next = chunk;
      end = chunk + bytes;
      carved += bytes;
    }
    std::byte* at = next;
    next += stride;
    return reinterpret_cast<RowHeader*>(at);
  }

  void give(RowHeader* h) noexcept {
    std::lock_guard lock(mutex);
    h->next_free = free;
    free = h;
  }

  const size_t stride;
  std::mutex mutex;
  RowHeader* free = nullptr;  // guarded by mutex
  std::byte* next = nullptr;  // the unused rest of the newest chunk; guarded by mutex
  std::byte* end = nullptr;
  size_t carved = 0;  // bytes of chunks taken so far; guarded by mutex
};

Region& region_for(size_t floats) {
  // Never destroyed: embeddings held by static objects may outlive any order
  // of destruction.
  static std::mutex* mutex = new std::mutex;
  static auto* regions = new std::unordered_map<size_t, std::unique_ptr<Region>>;
  std::lock_guard lock(*mutex);
  std::unique_ptr<Region>& r = (*regions)[floats];
  if (!r) r = std::make_unique<Region>(floats);
  return *r;
}

RowHeader* new_row(std::span<const float> values) {
  if (values.size() > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
#ifdef ZELVANE_ROWS_PLAIN
  void* at = ::operator new(row_bytes(values.size()), std::align_val_t{kRowAlign});
  Region* region = nullptr;
#else
  Region* region = &region_for(values.size());
  void* at = region->take();
#endif
  auto* h = new (at) RowHeader;
  h->region = region;
  if (!values.empty()) std::memcpy(floats_of(h), values.data(), values.size() * sizeof(float));
  return h;
}

void free_row(RowHeader* h) noexcept {
  Region* region = h->region;
  h->~RowHeader();
  if (region) {
    region->give(h);
  } else {
    ::operator delete(h, std::align_val_t{kRowAlign});
  }
}

}  // namespace embedding_detail

using embedding_detail::RowHeader;

Embedding::Embedding(std::span<const float> values) : header_(embedding_detail::new_row(values)) {
  header_->row.data_ = embedding_detail::floats_of(header_);
  header_->row.size_ = static_cast<uint32_t>(values.size());  // new_row refused longer rows
  header_->row.norm_ = std::sqrt(dot_in_order(values, values));
}

Embedding::Embedding(const std::shared_ptr<const std::vector<float>>& values)
    : Embedding(values ? Embedding(std::span<const float>(*values)) : Embedding()) {}

Embedding::Embedding(const Embedding& o) noexcept : header_(o.header_) {
  if (header_) header_->refs.fetch_add(1, std::memory_order_relaxed);
}

Embedding::Embedding(Embedding&& o) noexcept : header_(std::exchange(o.header_, nullptr)) {}

Embedding& Embedding::operator=(const Embedding& o) noexcept {
  Embedding copy(o);
  return *this = std::move(copy);
}

Embedding& Embedding::operator=(Embedding&& o) noexcept {
  if (this != &o) {
    release();
    header_ = std::exchange(o.header_, nullptr);
  }
  return *this;
}

Embedding::~Embedding() { release(); }

void Embedding::release() noexcept {
  if (header_ && header_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) embedding_detail::free_row(header_);
  header_ = nullptr;
}

}  // namespace zelvane
