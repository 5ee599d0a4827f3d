#pragma once
#include <cstdint>

namespace brooksound {

// Centroid-linkage merge tree of n points of dimension d (row-major doubles), by the generic
// agglomerative algorithm: every node keeps a candidate nearest neighbour among the active nodes of
// smaller index, and the candidates sit in a binary min-heap. Writes n − 1 rows [a, b, distance, size]
// (a < b, point ids 0 … n − 1, row i creates node n + i) only on success. Status:
// 0 success (nothing written for n < 2), 1 null buffer or d = 0, 2 n or d ≥ 2^31,
// 3 output shorter than 4(n − 1), 4 out of memory, 5 a NaN distance or another standard error, 255 other.
int32_t ahcLinkage(const double* data, uint64_t n, uint64_t d, double* output, uint64_t capacity) noexcept;

} // namespace brooksound
