#pragma once
#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Brooksound/Shared/ANEMemoryUtils.hpp"

namespace brooksound {

// A bounded cache of reusable aligned arrays keyed by shape and element type. Every operation is
// serialized; one shared instance serves the process.
class MLArrayCache {
public:
    struct CacheKey {
        std::vector<int64_t> shape;
        MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
        bool operator==(const CacheKey& o) const { return dataType == o.dataType && shape == o.shape; }
    };
    struct CacheKeyHash {
        size_t operator()(const CacheKey& k) const;
    };

    static constexpr int maxCacheSize = 100;

    static MLArrayCache& shared();

    // A cached array of this shape and type (contents as left) or a new zero-filled one.
    MLMultiArrayPtr getArray(const std::vector<int64_t>& shape, MLMultiArrayDataType type);
    void returnArray(MLMultiArrayPtr array);
    void prewarm(const std::vector<std::pair<std::vector<int64_t>, MLMultiArrayDataType>>& entries);

    size_t cachedCount(const std::vector<int64_t>& shape, MLMultiArrayDataType type) const;
    void clear();

private:
    std::unordered_map<CacheKey, std::vector<MLMultiArrayPtr>, CacheKeyHash> cache_;
    mutable std::mutex mutex_;
};

}  // namespace brooksound
