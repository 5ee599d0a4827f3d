#include "Brooksound/Shared/ANEMemoryOptimizer.hpp"

#include <algorithm>
#include <cstring>

#include "Brooksound/Diarization/DiarizerError.hpp"

namespace brooksound {

MLMultiArrayPtr ANEMemoryOptimizer::createAlignedArray(const std::vector<int64_t>& shape, MLMultiArrayDataType type) const {
    try {
        return ANEMemoryUtils::createAlignedArray(shape, type, true);
    } catch (const std::exception&) {
        throw DiarizerError(DiarizerError::Code::memoryAllocationFailed);
    }
}

MLMultiArrayPtr ANEMemoryOptimizer::getPooledBuffer(const std::string& key, const std::vector<int64_t>& shape, MLMultiArrayDataType type) {
    std::lock_guard<std::mutex> lock(bufferLock_);
    auto it = bufferPool_.find(key);
    if (it != bufferPool_.end() && it->second->shape() == shape && it->second->dataType() == type) return it->second;
    auto fresh = createAlignedArray(shape, type);
    bufferPool_[key] = fresh;
    return fresh;
}

void ANEMemoryOptimizer::preallocateBuffer(const std::string& key, const std::vector<int64_t>& shape, MLMultiArrayDataType type) {
    std::lock_guard<std::mutex> lock(bufferLock_);
    bufferPool_[key] = createAlignedArray(shape, type);
}

void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard<std::mutex> lock(bufferLock_);
    bufferPool_.clear();
}

size_t ANEMemoryOptimizer::pooledBufferCount() const {
    std::lock_guard<std::mutex> lock(bufferLock_);
    return bufferPool_.size();
}

void ANEMemoryOptimizer::copyFloats(std::span<const float> values, MLMultiArray& destination, int64_t offset, bool zeroRest) const {
    if (destination.dataType() != MLMultiArrayDataType::float32) return;
    int64_t count = destination.count();
    if (offset < 0 || offset > count) return;
    int64_t n = std::min<int64_t>(count - offset, int64_t(values.size()));
    if (destination.isContiguous()) {
        float* d = destination.data<float>();
        // An empty span may have no data pointer at all, which memcpy must not see.
        if (n > 0) std::memcpy(d + offset, values.data(), size_t(n) * sizeof(float));
        if (zeroRest) std::fill(d + offset + n, d + count, 0.0f);
        return;
    }
    for (int64_t i = 0; i < n; ++i) destination.setValue(offset + i, values[size_t(i)]);
    if (zeroRest)
        for (int64_t i = offset + n; i < count; ++i) destination.setValue(i, 0.0);
}

MLMultiArrayPtr ANEMemoryOptimizer::makeView(const MLMultiArrayPtr& source, const std::vector<int64_t>& shape, int64_t offset) const {
    auto strides = ANEMemoryUtils::computeStrides(shape);
    int64_t viewSpan = shape.empty() ? 0 : strides[0] * shape[0];
    int64_t sourceSpan = source->rank() == 0 ? 1 : source->strides()[0] * source->shape()[0];
    if (offset < 0 || offset + viewSpan > sourceSpan) throw DiarizerError(DiarizerError::Code::invalidArrayBounds);
    try {
        return source->view(offset, shape, strides);
    } catch (const std::exception&) {
        throw DiarizerError(DiarizerError::Code::invalidArrayBounds);
    }
}

std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> ANEMemoryOptimizer::makeBatchProviders(
    const std::vector<MLMultiArrayPtr>& waveforms, const std::vector<MLMultiArrayPtr>& masks) const {
    std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> out;
    size_t n = std::min(waveforms.size(), masks.size());
    for (size_t i = 0; i < n; ++i) {
        out.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(std::map<std::string, MLFeatureValue>{
            {"waveform", MLFeatureValue::fromMultiArray(waveforms[i])}, {"mask", MLFeatureValue::fromMultiArray(masks[i])}}));
    }
    return out;
}

}  // namespace brooksound
