#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/MLRuntime/MLError.hpp"

namespace quill::ml {

// Element types with their numeric codes (the low 16 bits hold the width in bits).
enum class MLMultiArrayDataType : int32_t {
    float16 = 65552,
    float32 = 65568,
    float64 = 65600,
    int32 = 131104,
};

size_t elementSize(MLMultiArrayDataType type);
const char* dataTypeName(MLMultiArrayDataType type);
bool isKnownDataType(int32_t code);

// Row-major strides without padding.
std::vector<int64_t> contiguousStrides(const std::vector<int64_t>& shape);
std::string shapeToString(const std::vector<int64_t>& shape);

// A multi-dimensional array over memory it owns or borrows. Strides are in elements and may be padded.
// Element access by linear index walks the logical row-major order and maps it through the strides.
class MLMultiArray {
public:
    using Deallocator = std::function<void(void*)>;

    // Owned, zero-filled, contiguous.
    MLMultiArray(std::vector<int64_t> shape, MLMultiArrayDataType type);
    // Owned, zero-filled, with the given strides (for example padded rows).
    MLMultiArray(std::vector<int64_t> shape, MLMultiArrayDataType type, std::vector<int64_t> strides);
    // Over caller memory. With a deallocator the array frees the memory when the last user goes;
    // without, the caller keeps it alive for the array's lifetime.
    MLMultiArray(void* data, std::vector<int64_t> shape, MLMultiArrayDataType type, std::vector<int64_t> strides,
                 Deallocator deallocator = nullptr);

    static std::shared_ptr<MLMultiArray> make(std::vector<int64_t> shape, MLMultiArrayDataType type) {
        return std::make_shared<MLMultiArray>(std::move(shape), type);
    }
    static std::shared_ptr<MLMultiArray> fromFloats(const std::vector<float>& values, std::vector<int64_t> shape,
                                                    MLMultiArrayDataType type = MLMultiArrayDataType::float32);

    const std::vector<int64_t>& shape() const { return shape_; }
    const std::vector<int64_t>& strides() const { return strides_; }
    MLMultiArrayDataType dataType() const { return type_; }
    int64_t count() const { return count_; }
    size_t rank() const { return shape_.size(); }
    void* dataPointer() const { return data_; }
    template <typename T>
    T* data() const { return static_cast<T*>(data_); }
    // Bytes the layout spans (the largest stride times its dimension, in bytes).
    size_t byteLength() const;
    bool isContiguous() const;
    bool ownsMemory() const;

    // Element offset (in elements from dataPointer) of a logical linear index / of a multi-index.
    int64_t offsetOf(int64_t linearIndex) const;
    int64_t offsetOf(const std::vector<int64_t>& index) const;

    double operator[](int64_t linearIndex) const { return value(linearIndex); }
    double value(int64_t linearIndex) const;
    void setValue(int64_t linearIndex, double v);
    double value(const std::vector<int64_t>& index) const;
    void setValue(const std::vector<int64_t>& index, double v);

    // Logical-order float copies through the strides (float16 converted).
    std::vector<float> toFloats() const;
    void readFloats(float* dst) const;
    void writeFloats(const float* src);
    void readInt32(int32_t* dst) const;
    void writeInt32(const int32_t* src);

    // An array over this array's memory; it keeps the memory alive. Throws invalidArgument when the
    // view would reach outside this array.
    std::shared_ptr<MLMultiArray> view(int64_t elementOffset, std::vector<int64_t> shape,
                                       std::vector<int64_t> strides = {}) const;

    // Deep copy with contiguous strides (or the given type).
    std::shared_ptr<MLMultiArray> copy() const;
    std::shared_ptr<MLMultiArray> copy(MLMultiArrayDataType type) const;

    std::string description() const;

private:
    MLMultiArray() = default;
    void init(std::vector<int64_t> shape, MLMultiArrayDataType type, std::vector<int64_t> strides);

    std::vector<int64_t> shape_;
    std::vector<int64_t> strides_;
    MLMultiArrayDataType type_ = MLMultiArrayDataType::float32;
    int64_t count_ = 0;
    void* data_ = nullptr;
    std::shared_ptr<void> owner_;  // keeps the memory alive (null for borrowed memory)
};

using MLMultiArrayPtr = std::shared_ptr<MLMultiArray>;

}  // namespace quill::ml
