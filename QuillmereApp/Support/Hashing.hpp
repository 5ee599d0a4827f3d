#pragma once
#include <cstddef>
#include <functional>

namespace quillmere {

// Feeds one more field into a running hash; fields are fed in declaration order.
template <typename T>
void hashCombine(std::size_t& seed, const T& value) {
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

// Doubles hash by value, so 0.0 and -0.0 hash alike.
inline void hashCombineDouble(std::size_t& seed, double value) { hashCombine(seed, value == 0.0 ? 0.0 : value); }

} // namespace quillmere
