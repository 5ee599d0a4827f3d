#include "Brooksound/Shared/MLArrayCache.hpp"

#include <functional>

namespace brooksound {

size_t MLArrayCache::CacheKeyHash::operator()(const CacheKey& k) const {
    size_t h = std::hash<size_t>()(k.shape.size());
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    for (auto d : k.shape) mix(std::hash<int64_t>()(d));
    mix(std::hash<int32_t>()(int32_t(k.dataType)));
    return h;
}

MLArrayCache& MLArrayCache::shared() {
    static MLArrayCache instance;
    return instance;
}

MLMultiArrayPtr MLArrayCache::getArray(const std::vector<int64_t>& shape, MLMultiArrayDataType type) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = cache_.find(CacheKey{shape, type});
    if (it != cache_.end() && !it->second.empty()) {
        auto a = std::move(it->second.back());
        it->second.pop_back();
        return a;
    }
    return ANEMemoryUtils::createAlignedArray(shape, type, true);
}

void MLArrayCache::returnArray(MLMultiArrayPtr array) {
    if (!array) return;
    std::lock_guard<std::mutex> lock(mutex_);
    CacheKey key{array->shape(), array->dataType()};
    size_t keys = std::max<size_t>(1, cache_.size());
    size_t limit = size_t(maxCacheSize) / keys;
    auto& list = cache_[key];
    if (list.size() >= limit) return;
    list.push_back(std::move(array));
}

void MLArrayCache::prewarm(const std::vector<std::pair<std::vector<int64_t>, MLMultiArrayDataType>>& entries) {
    if (entries.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    size_t perEntry = std::min<size_t>(5, size_t(maxCacheSize) / entries.size());
    for (const auto& [shape, type] : entries) {
        std::vector<MLMultiArrayPtr> arrays;
        for (size_t i = 0; i < perEntry; ++i) arrays.push_back(ANEMemoryUtils::createAlignedArray(shape, type, true));
        cache_[CacheKey{shape, type}] = std::move(arrays);
    }
}

size_t MLArrayCache::cachedCount(const std::vector<int64_t>& shape, MLMultiArrayDataType type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = cache_.find(CacheKey{shape, type});
    return it == cache_.end() ? 0 : it->second.size();
}

void MLArrayCache::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    cache_.clear();
}

}  // namespace brooksound
