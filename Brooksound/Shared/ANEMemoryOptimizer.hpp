#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "Brooksound/Shared/ANEMemoryUtils.hpp"
#include "Brooksound/Shared/ZeroCopyFeatureProvider.hpp"

namespace brooksound {

// A lock-guarded pool of named aligned buffers shared by the components that hold the optimizer.
class ANEMemoryOptimizer {
public:
    static constexpr size_t aneAlignment = 64;
    static constexpr int64_t aneRowMultiple = 16;

    // A zero-filled aligned array; throws DiarizerError(memoryAllocationFailed).
    MLMultiArrayPtr createAlignedArray(const std::vector<int64_t>& shape, MLMultiArrayDataType type) const;
    // The pooled array under the key when its shape and type match (contents kept); otherwise a fresh
    // zero-filled array stored under the key.
    MLMultiArrayPtr getPooledBuffer(const std::string& key, const std::vector<int64_t>& shape, MLMultiArrayDataType type);
    void preallocateBuffer(const std::string& key, const std::vector<int64_t>& shape, MLMultiArrayDataType type);
    void clearBufferPool();
    size_t pooledBufferCount() const;

    // Copies values into a Float32 destination from the element offset on (other types are left alone);
    // with zeroRest, the elements after the copied ones are cleared.
    void copyFloats(std::span<const float> values, MLMultiArray& destination, int64_t offset, bool zeroRest) const;
    // A view with padded strides; throws DiarizerError(invalidArrayBounds) when it reaches past the source.
    MLMultiArrayPtr makeView(const MLMultiArrayPtr& source, const std::vector<int64_t>& shape, int64_t offset) const;
    // One provider per waveform/mask pair ("waveform", "mask"), up to the shorter list.
    std::vector<std::shared_ptr<ZeroCopyDiarizerFeatureProvider>> makeBatchProviders(const std::vector<MLMultiArrayPtr>& waveforms,
                                                                                     const std::vector<MLMultiArrayPtr>& masks) const;

private:
    std::map<std::string, MLMultiArrayPtr> bufferPool_;
    mutable std::mutex bufferLock_;
};

}  // namespace brooksound
