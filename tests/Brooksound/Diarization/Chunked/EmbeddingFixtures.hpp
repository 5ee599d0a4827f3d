#pragma once
#include <cmath>
#include <vector>

namespace chunkedtest {

inline std::vector<float> basis(size_t index, size_t size = 256, float scale = 1.0f) {
    std::vector<float> v(size, 0.0f);
    v[index] = scale;
    return v;
}

// A unit vector at the given cosine distance from basis(0): cos = 1 - distance, in the plane of axes 0 and `other`.
inline std::vector<float> atDistance(float distance, size_t other = 1, size_t size = 256) {
    std::vector<float> v(size, 0.0f);
    const double c = 1.0 - double(distance);
    v[0] = float(c);
    v[other] = float(std::sqrt(std::max(0.0, 1.0 - c * c)));
    return v;
}

inline double norm(const std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += double(x) * x;
    return std::sqrt(s);
}

} // namespace chunkedtest
