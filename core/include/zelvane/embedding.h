// Embedding: an immutable vector of floats shared by requests, operations,
// entries and every version that holds them; null means "no embedding". The
// floats live in a process-wide arena with one region per vector length, where
// rows of that length sit side by side in large chunks, so that a scan over
// many embeddings streams memory; each view of a row carries the row's norm,
// so a scan reads nothing of a row but its floats. Copies share the row; the
// last copy to go gives the row back to its length's free list.
// Threads: any thread may make, copy, read and drop Embeddings at once; one
// Embedding object must not be assigned while another thread reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zelvane {

namespace embedding_detail {
struct RowHeader;
}

class Embedding {
 public:
  // The floats of a non-null embedding, read-only, in a vector's shape.
  class Row {
   public:
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const float* data() const noexcept { return data_; }
    const float* begin() const noexcept { return data_; }
    const float* end() const noexcept { return data_ + size_; }
    float operator[](size_t i) const noexcept { return data_[i]; }
    // The square root of the in-order sum of squares (dot_in_order(row, row)),
    // exactly as cosine scoring computes it for this row.
    float norm() const noexcept { return norm_; }
    operator std::span<const float>() const noexcept { return {data_, size_}; }
    operator std::vector<float>() const { return {begin(), end()}; }

   private:
    friend class Embedding;
    const float* data_ = nullptr;
    uint32_t size_ = 0;  // rows are refused beyond this (std::bad_alloc)
    float norm_ = 0.0f;
  };

  Embedding() noexcept = default;
  Embedding(std::nullptr_t) noexcept {}  // NOLINT: null converts, as it does for a pointer
  // A new row holding a copy of `values` (which may be empty).
  explicit Embedding(std::span<const float> values);
  // A copy of `*values` in a new row, or null for null: vectors built
  // elsewhere convert on assignment.
  Embedding(const std::shared_ptr<const std::vector<float>>& values);  // NOLINT: converts implicitly

  Embedding(const Embedding& o) noexcept;
  Embedding(Embedding&& o) noexcept;
  Embedding& operator=(const Embedding& o) noexcept;
  Embedding& operator=(Embedding&& o) noexcept;
  ~Embedding();

  explicit operator bool() const noexcept { return header_ != nullptr; }
  friend bool operator==(const Embedding& e, std::nullptr_t) noexcept { return !e; }

  // The row of a non-null embedding; it lives as long as the row does, in
  // the row's header (whose first member it is), so a handle is one pointer.
  const Row* operator->() const noexcept { return reinterpret_cast<const Row*>(header_); }
  const Row& operator*() const noexcept { return *operator->(); }

 private:
  void release() noexcept;

  embedding_detail::RowHeader* header_ = nullptr;
};

}  // namespace zelvane
