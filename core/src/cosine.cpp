// Cosine scoring for vector search: a scalar form and lane-parallel forms
// (SSE, and AVX where the processor has it) that give identical bits, since
// every lane performs the scalar form's operations in the same order.
#include "zelvane/cosine.h"

#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zelvane {

float dot_in_order(std::span<const float> x, std::span<const float> y) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < x.size(); ++i) {
    float product = x[i] * y[i];
    sum = sum + product;
  }
  return sum;
}

namespace {

// The score from a dot product and the two norms (each the square root of its
// in-order sum of squares): sqrt(qq)*sqrt(ee) is the same float whether the
// roots are taken here or kept from before.
float finish_score(float dot, float q_norm, float e_norm) {
  float denominator = q_norm * e_norm;
  if (denominator > 0.0f && std::isfinite(denominator)) return dot / denominator;
  return 0.0f;
}

// One embedding at a time: the dot product and the squared norm in one pass.
float score_one(const float* q, float qq, const float* e, std::size_t n) {
  float dot = 0.0f;
  float ee = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    float pd = q[i] * e[i];
    dot = dot + pd;
    float pe = e[i] * e[i];
    ee = ee + pe;
  }
  return finish_score(dot, std::sqrt(qq), std::sqrt(ee));
}

// The same with the embedding's norm given: only the dot product is summed.
float score_one_normed(const float* q, float qq, const float* e, float e_norm, std::size_t n) {
  return finish_score(dot_in_order({q, n}, {e, n}), std::sqrt(qq), e_norm);
}

#if defined(__x86_64__)

// Four embeddings at once in SSE lanes. Blocks of four elements of each
// embedding are transposed so that lane j holds embedding j's element i.
// With kNorms, each embedding's norm comes from `norms` and its squares are
// not summed.
template <bool kNorms>
void score_four_sse(const float* q, float qq, const float* const* e, const float* norms, std::size_t n,
                    float* out) {
  __m128 dot = _mm_setzero_ps();
  __m128 ee = _mm_setzero_ps();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 r0 = _mm_loadu_ps(e[0] + i);
    __m128 r1 = _mm_loadu_ps(e[1] + i);
    __m128 r2 = _mm_loadu_ps(e[2] + i);
    __m128 r3 = _mm_loadu_ps(e[3] + i);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // now r_k holds element i+k of each embedding
    const __m128 cols[4] = {r0, r1, r2, r3};
    for (int k = 0; k < 4; ++k) {
      dot = _mm_add_ps(dot, _mm_mul_ps(_mm_set1_ps(q[i + k]), cols[k]));
      if constexpr (!kNorms) ee = _mm_add_ps(ee, _mm_mul_ps(cols[k], cols[k]));
    }
  }
  for (; i < n; ++i) {
    __m128 col = _mm_set_ps(e[3][i], e[2][i], e[1][i], e[0][i]);
    dot = _mm_add_ps(dot, _mm_mul_ps(_mm_set1_ps(q[i]), col));
    if constexpr (!kNorms) ee = _mm_add_ps(ee, _mm_mul_ps(col, col));
  }
  alignas(16) float d[4], s[4];
  _mm_store_ps(d, dot);
  _mm_store_ps(s, ee);
  const float q_norm = std::sqrt(qq);
  for (int j = 0; j < 4; ++j) out[j] = finish_score(d[j], q_norm, kNorms ? norms[j] : std::sqrt(s[j]));
}

// Adds q[i..i+7] times elements i..i+7 of the eight embeddings e[0..7] to
// their lanes of `dot`, and their squares to `ee`, element by element in
// index order (an 8x8 transpose puts element i+k of embedding j in lane j of
// column k).
template <bool kNorms>
__attribute__((target("avx"), always_inline)) inline void add_eight_products(__m256& dot, __m256& ee,
                                                                             const float* q,
                                                                             const float* const* e,
                                                                             std::size_t i) {
  __m256 r0 = _mm256_loadu_ps(e[0] + i), r1 = _mm256_loadu_ps(e[1] + i);
  __m256 r2 = _mm256_loadu_ps(e[2] + i), r3 = _mm256_loadu_ps(e[3] + i);
  __m256 r4 = _mm256_loadu_ps(e[4] + i), r5 = _mm256_loadu_ps(e[5] + i);
  __m256 r6 = _mm256_loadu_ps(e[6] + i), r7 = _mm256_loadu_ps(e[7] + i);
  __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
  __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
  __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);
  __m256 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
  __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  const __m256 cols[8] = {
      _mm256_permute2f128_ps(u0, u4, 0x20), _mm256_permute2f128_ps(u1, u5, 0x20),
      _mm256_permute2f128_ps(u2, u6, 0x20), _mm256_permute2f128_ps(u3, u7, 0x20),
      _mm256_permute2f128_ps(u0, u4, 0x31), _mm256_permute2f128_ps(u1, u5, 0x31),
      _mm256_permute2f128_ps(u2, u6, 0x31), _mm256_permute2f128_ps(u3, u7, 0x31)};
  for (int k = 0; k < 8; ++k) {
    dot = _mm256_add_ps(dot, _mm256_mul_ps(_mm256_broadcast_ss(q + i + k), cols[k]));
    if constexpr (!kNorms) ee = _mm256_add_ps(ee, _mm256_mul_ps(cols[k], cols[k]));
  }
}

// Eight embeddings at once, one per AVX lane. While they are scored, the
// eight rows at `ahead` (the next ones to score, when there are eight more)
// are fetched line by line, so that they are in the cache when their turn
// comes; without them, each row is fetched some lines ahead of its use.
template <bool kNorms>
__attribute__((target("avx"))) void score_eight_avx(const float* q, float qq, const float* const* e,
                                                    const float* norms, std::size_t n, float* out,
                                                    const float* const* ahead) {
  __m256 dot = _mm256_setzero_ps(), ee = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (i % 16 == 0) {
      if (ahead) {
        for (int r = 0; r < 8; ++r) _mm_prefetch(reinterpret_cast<const char*>(ahead[r] + i), _MM_HINT_T1);
      } else {
        for (int r = 0; r < 8; ++r) _mm_prefetch(reinterpret_cast<const char*>(e[r] + i + 64), _MM_HINT_T0);
      }
    }
    add_eight_products<kNorms>(dot, ee, q, e, i);
  }
  for (; i < n; ++i) {
    __m256 col = _mm256_set_ps(e[7][i], e[6][i], e[5][i], e[4][i], e[3][i], e[2][i], e[1][i], e[0][i]);
    dot = _mm256_add_ps(dot, _mm256_mul_ps(_mm256_broadcast_ss(q + i), col));
    if constexpr (!kNorms) ee = _mm256_add_ps(ee, _mm256_mul_ps(col, col));
  }
  const float q_norm = std::sqrt(qq);
  alignas(32) float d[8], s[8];
  _mm256_store_ps(d, dot);
  _mm256_store_ps(s, ee);
  for (int j = 0; j < 8; ++j) out[j] = finish_score(d[j], q_norm, kNorms ? norms[j] : std::sqrt(s[j]));
}

bool have_avx() {
  static const bool yes = __builtin_cpu_supports("avx");
  return yes;
}

#endif  // __x86_64__

// Scores the `count` embeddings at e into out; with kNorms, norms[j] is
// embedding j's norm.
template <bool kNorms>
void score_many(std::span<const float> q, float qq, const float* const* e, const float* norms, std::size_t count,
                float* out) {
  const std::size_t n = q.size();
  std::size_t j = 0;
#if defined(__x86_64__)
  if (have_avx()) {
    // The first eight rows are fetched whole before any is scored; each
    // set of eight then fetches the next while it is scored.
    if (count >= 8)
      for (int r = 0; r < 8; ++r)
        for (std::size_t i = 0; i < n; i += 16) _mm_prefetch(reinterpret_cast<const char*>(e[r] + i), _MM_HINT_T1);
    for (; j + 8 <= count; j += 8)
      score_eight_avx<kNorms>(q.data(), qq, e + j, kNorms ? norms + j : nullptr, n, &out[j],
                              j + 16 <= count ? e + j + 8 : nullptr);
  }
  for (; j + 4 <= count; j += 4) score_four_sse<kNorms>(q.data(), qq, e + j, kNorms ? norms + j : nullptr, n, &out[j]);
#endif
  for (; j < count; ++j)
    out[j] = kNorms ? score_one_normed(q.data(), qq, e[j], norms[j], n) : score_one(q.data(), qq, e[j], n);
}

}  // namespace

float cosine_score(std::span<const float> q, float qq, std::span<const float> e) {
  if (q.size() != e.size()) return 0.0f;
  return score_one(q.data(), qq, e.data(), q.size());
}

float cosine_score(std::span<const float> q, std::span<const float> e) {
  return cosine_score(q, dot_in_order(q, q), e);
}

void cosine_scores(std::span<const float> q, float qq, std::span<const float* const> embeddings,
                   std::span<float> out) {
  score_many<false>(q, qq, embeddings.data(), nullptr, embeddings.size(), out.data());
}

void cosine_scores(std::span<const float> q, float qq, std::span<const float* const> embeddings,
                   std::span<const float> norms, std::span<float> out) {
  score_many<true>(q, qq, embeddings.data(), norms.data(), embeddings.size(), out.data());
}

}  // namespace zelvane
