#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/MLRuntime/MLMultiArray.hpp"

namespace brooksound {

using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using quill::ml::MLMultiArrayPtr;

class ANEMemoryError : public std::runtime_error {
public:
    enum class Code { allocationFailed, invalidShape, unsupportedDataType };
    ANEMemoryError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    Code code() const { return code_; }

private:
    Code code_;
};

// Arrays over 64-byte aligned memory whose rows are padded to 16 elements, views, conversion and copies.
namespace ANEMemoryUtils {

inline constexpr size_t aneAlignment = 64;
inline constexpr int64_t aneRowMultiple = 16;

// Padded strides in elements: innermost 1, next the innermost dimension rounded up to 16, then products.
std::vector<int64_t> computeStrides(const std::vector<int64_t>& shape);
size_t elementSize(MLMultiArrayDataType type);
// Bytes an aligned array of this shape takes: the padded span rounded up to 64, at least 64.
size_t alignedByteCount(const std::vector<int64_t>& shape, MLMultiArrayDataType type);
MLMultiArrayPtr createAlignedArray(const std::vector<int64_t>& shape, MLMultiArrayDataType type, bool zeroClear);
// An array over the source's memory (which must outlive the view) starting elementOffset elements in.
MLMultiArrayPtr makeView(const MLMultiArrayPtr& source, int64_t elementOffset, const std::vector<int64_t>& shape,
                         const std::optional<std::vector<int64_t>>& strides = std::nullopt);
// A new aligned float16 array of the same shape; converts element by element through both layouts.
MLMultiArrayPtr convertToFloat16(const MLMultiArray& source);
// Copies contents between arrays of one shape and element type whose innermost stride is 1; throws
// invalidShape otherwise, without touching the destination.
void copyMultiArray(const MLMultiArray& source, MLMultiArray& destination);

}  // namespace ANEMemoryUtils

// Operations on arrays.
// Sets every element to the value.
void fill(MLMultiArray& array, double value);
// Copies the source's elements, in logical order, into the receiver; throws ANEMemoryError(invalidShape)
// when the source holds fewer elements than the receiver.
void copyContents(MLMultiArray& receiver, const MLMultiArray& source);
// Reads the first and last element of a non-empty array (to fault its pages in).
void touchFirstAndLast(const MLMultiArray& array);

}  // namespace brooksound
