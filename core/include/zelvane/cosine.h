// Cosine similarity as vector search scores it, bit for bit: every sum is
// formed in 32-bit floats from 0, adding the rounded products in index order
// (no fused multiply-add), so the score does not depend on how many entries
// are scored at once. Pure functions; callable from any thread.
#pragma once

#include <cstddef>
#include <span>

namespace zelvane {

// Sum of x[i]*y[i] in index order, each product rounded to float first.
float dot_in_order(std::span<const float> x, std::span<const float> y);

// The score of an embedding `e` against a query `q` whose own squared norm
// (dot_in_order(q, q)) is `qq`: 0 when the lengths differ or the denominator
// sqrt(qq)*sqrt(ee) is not a positive finite number, else dot / denominator.
float cosine_score(std::span<const float> q, float qq, std::span<const float> e);

// The same score with qq computed here.
float cosine_score(std::span<const float> q, std::span<const float> e);

// Scores many embeddings against one query: out[j] = cosine_score(q, qq, e_j)
// where e_j is the `dims`-element vector at embeddings[j]. Every embedding
// must hold exactly q.size() == dims elements. Several embeddings are scored
// at once, one vector lane per embedding, each lane summing in index order,
// so the results equal the one-at-a-time scores bit for bit.
void cosine_scores(std::span<const float> q, float qq, std::span<const float* const> embeddings,
                   std::span<float> out);

// The same scores for embeddings whose norms are known: norms[j] is
// sqrt(dot_in_order(e_j, e_j)) (Embedding::Row::norm keeps it beside each
// row), so only the dot products are summed. Equal bit for bit to the above.
void cosine_scores(std::span<const float> q, float qq, std::span<const float* const> embeddings,
                   std::span<const float> norms, std::span<float> out);

}  // namespace zelvane
