#include "Brooksound/Shared/ANEMemoryUtils.hpp"

#include <cstdlib>
#include <cstring>

namespace brooksound {
namespace ANEMemoryUtils {

std::vector<int64_t> computeStrides(const std::vector<int64_t>& shape) {
    std::vector<int64_t> strides(shape.size());
    if (shape.empty()) return strides;
    size_t r = shape.size();
    strides[r - 1] = 1;
    if (r >= 2) strides[r - 2] = (shape[r - 1] + aneRowMultiple - 1) / aneRowMultiple * aneRowMultiple;
    if (r >= 3)
        for (size_t i = r - 2; i-- > 0;) strides[i] = strides[i + 1] * shape[i + 1];
    return strides;
}

size_t elementSize(MLMultiArrayDataType type) { return quill::ml::elementSize(type); }

size_t alignedByteCount(const std::vector<int64_t>& shape, MLMultiArrayDataType type) {
    auto strides = computeStrides(shape);
    int64_t span = shape.empty() ? 0 : strides[0] * shape[0];
    size_t bytes = size_t(span) * ANEMemoryUtils::elementSize(type);
    bytes = (bytes + aneAlignment - 1) / aneAlignment * aneAlignment;
    return std::max(bytes, aneAlignment);
}

MLMultiArrayPtr createAlignedArray(const std::vector<int64_t>& shape, MLMultiArrayDataType type, bool zeroClear) {
    for (auto d : shape)
        if (d < 0) throw ANEMemoryError(ANEMemoryError::Code::invalidShape, "negative dimension in " + quill::ml::shapeToString(shape));
    size_t bytes = alignedByteCount(shape, type);
    void* memory = std::aligned_alloc(aneAlignment, bytes);
    if (!memory) throw ANEMemoryError(ANEMemoryError::Code::allocationFailed, "cannot allocate " + std::to_string(bytes) + " bytes");
    if (zeroClear) std::memset(memory, 0, bytes);
    try {
        return std::make_shared<MLMultiArray>(memory, shape, type, computeStrides(shape), [](void* p) { std::free(p); });
    } catch (...) {
        std::free(memory);
        throw;
    }
}

MLMultiArrayPtr makeView(const MLMultiArrayPtr& source, int64_t elementOffset, const std::vector<int64_t>& shape,
                         const std::optional<std::vector<int64_t>>& strides) {
    std::vector<int64_t> s = strides ? *strides : computeStrides(shape);
    if (s.size() != shape.size() || elementOffset < 0) {
        throw ANEMemoryError(ANEMemoryError::Code::invalidShape, "view strides do not match its shape");
    }
    int64_t viewSpan = shape.empty() ? 0 : s[0] * shape[0];
    int64_t sourceSpan = source->rank() == 0 ? 1 : source->strides()[0] * source->shape()[0];
    if (elementOffset + viewSpan > sourceSpan) {
        throw ANEMemoryError(ANEMemoryError::Code::invalidShape, "view reaches past its source " + source->description());
    }
    try {
        return source->view(elementOffset, shape, s);
    } catch (const quill::ml::MLModelError& e) {
        throw ANEMemoryError(ANEMemoryError::Code::invalidShape, e.what());
    }
}

MLMultiArrayPtr convertToFloat16(const MLMultiArray& source) {
    if (source.dataType() != MLMultiArrayDataType::float32) {
        throw ANEMemoryError(ANEMemoryError::Code::unsupportedDataType,
                             std::string("float16 conversion needs a Float32 array, not ") + quill::ml::dataTypeName(source.dataType()));
    }
    auto out = createAlignedArray(source.shape(), MLMultiArrayDataType::float16, false);
    // Through the strides of both arrays: padded rows are not one contiguous run.
    std::vector<float> values = source.toFloats();
    out->writeFloats(values.data());
    return out;
}

void copyMultiArray(const MLMultiArray& source, MLMultiArray& destination) {
    if (source.shape() != destination.shape() || source.dataType() != destination.dataType()) {
        throw ANEMemoryError(ANEMemoryError::Code::invalidShape, "cannot copy " + source.description() + " into " + destination.description());
    }
    size_t r = source.rank();
    if (r == 0) return;
    if (source.strides()[r - 1] != 1 || destination.strides()[r - 1] != 1) {
        throw ANEMemoryError(ANEMemoryError::Code::invalidShape, "copies need an innermost stride of 1");
    }
    size_t width = ANEMemoryUtils::elementSize(source.dataType());
    const char* src = static_cast<const char*>(source.dataPointer());
    char* dst = static_cast<char*>(destination.dataPointer());
    if (source.count() == 0) return;
    if (source.strides() == destination.strides()) {
        std::memmove(dst, src, size_t(source.strides()[0] * source.shape()[0]) * width);
        return;
    }
    if (r == 1) {
        std::memmove(dst, src, size_t(source.shape()[0]) * width);
        return;
    }
    const auto& shape = source.shape();
    std::vector<int64_t> idx(r - 1, 0);
    size_t row = size_t(shape[r - 1]) * width;
    while (true) {
        int64_t so = 0, dO = 0;
        for (size_t i = 0; i + 1 < r; ++i) {
            so += idx[i] * source.strides()[i];
            dO += idx[i] * destination.strides()[i];
        }
        std::memmove(dst + size_t(dO) * width, src + size_t(so) * width, row);
        size_t i = r - 1;
        while (i-- > 0) {
            if (++idx[i] < shape[i]) break;
            idx[i] = 0;
        }
        if (i == size_t(-1)) return;
    }
}

}  // namespace ANEMemoryUtils

void fill(MLMultiArray& array, double value) {
    size_t width = quill::ml::elementSize(array.dataType());
    size_t bytes = size_t(array.count()) * width;
    if (bytes == array.byteLength()) {
        if (value == 0) {
            std::memset(array.dataPointer(), 0, bytes);
            return;
        }
        switch (array.dataType()) {
        case MLMultiArrayDataType::int32: {
            auto* p = array.data<int32_t>();
            std::fill(p, p + array.count(), int32_t(value));
            return;
        }
        case MLMultiArrayDataType::float64: {
            auto* p = array.data<double>();
            std::fill(p, p + array.count(), value);
            return;
        }
        case MLMultiArrayDataType::float32: {
            auto* p = array.data<float>();
            std::fill(p, p + array.count(), float(value));
            return;
        }
        default: break;
        }
    }
    for (int64_t i = 0; i < array.count(); ++i) array.setValue(i, value);
}

void copyContents(MLMultiArray& receiver, const MLMultiArray& source) {
    size_t width = quill::ml::elementSize(source.dataType());
    if (source.dataType() == receiver.dataType() && source.shape() == receiver.shape() && source.strides() == receiver.strides() &&
        size_t(source.count()) * width == receiver.byteLength()) {
        std::memmove(receiver.dataPointer(), source.dataPointer(), receiver.byteLength());
        return;
    }
    if (source.count() < receiver.count()) {
        throw ANEMemoryError(ANEMemoryError::Code::invalidShape, "source " + source.description() + " holds fewer elements than " +
                                                                     receiver.description());
    }
    for (int64_t i = 0; i < receiver.count(); ++i) receiver.setValue(i, source.value(i));
}

void touchFirstAndLast(const MLMultiArray& array) {
    if (array.count() == 0) return;
    volatile double sink = array.value(0);
    sink = array.value(array.count() - 1);
    (void)sink;
}

}  // namespace brooksound
