#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/MLRuntime/MLFeature.hpp"

namespace brooksound {

// Zeroed cache tensors of cache-aware streaming encoders.
namespace EncoderCacheManager {

struct CacheConfig {
    std::vector<int64_t> channelShape;
    std::vector<int64_t> timeShape;
    std::vector<int64_t> lenShape;
};

struct Caches {
    quill::ml::MLMultiArrayPtr channel, time, length;
};

quill::ml::MLMultiArrayPtr makeZeroedArray(const std::vector<int64_t>& shape, quill::ml::MLMultiArrayDataType type);
// Channel and time caches float32, the length int32.
Caches makeInitialCaches(const CacheConfig& config);
// Each named output's array, null when absent or not an array.
Caches extractCaches(const quill::ml::MLFeatureProvider& output, const std::string& channelName,
                     const std::string& timeName, const std::string& lengthName);

}  // namespace EncoderCacheManager
}  // namespace brooksound
