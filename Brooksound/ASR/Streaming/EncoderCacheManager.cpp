#include "Brooksound/ASR/Streaming/EncoderCacheManager.hpp"

namespace brooksound::EncoderCacheManager {

using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

quill::ml::MLMultiArrayPtr makeZeroedArray(const std::vector<int64_t>& shape, MLMultiArrayDataType type) {
    return MLMultiArray::make(shape, type);  // owned arrays start zero-filled
}

Caches makeInitialCaches(const CacheConfig& config) {
    return {makeZeroedArray(config.channelShape, MLMultiArrayDataType::float32),
            makeZeroedArray(config.timeShape, MLMultiArrayDataType::float32),
            makeZeroedArray(config.lenShape, MLMultiArrayDataType::int32)};
}

Caches extractCaches(const quill::ml::MLFeatureProvider& output, const std::string& channelName,
                     const std::string& timeName, const std::string& lengthName) {
    return {output.multiArray(channelName), output.multiArray(timeName), output.multiArray(lengthName)};
}

}  // namespace brooksound::EncoderCacheManager
