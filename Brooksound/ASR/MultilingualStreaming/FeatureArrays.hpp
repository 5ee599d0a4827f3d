#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "Platform/MLRuntime/MLMultiArray.hpp"

// Tensor moves around the multilingual recognizer's model calls. Sources are read through their own
// strides and by their element type (float16 widened); created arrays are float32.
namespace brooksound::MultilingualArrays {

using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayPtr;

// Element (0, i, j) of a rank-3 array as float.
float element3(const MLMultiArray& a, int64_t i, int64_t j);

// [1, melFeatures, totalMelFrames]: the cache's frames first, then the chunk's from column
// preEncodeCache on (as many as fit), zeros elsewhere.
MLMultiArrayPtr makeEncoderMelInput(const MLMultiArray* melCache, const MLMultiArray& mel, int64_t totalMelFrames,
                                    int64_t melFeatures, int64_t preEncodeCache);
// The last min(T, preEncodeCache) frames of a mel, [1, melFeatures, k].
MLMultiArrayPtr makeMelCache(const MLMultiArray& mel, int64_t melFeatures, int64_t preEncodeCache);

MLMultiArrayPtr makeFirstFrameChannelMajor(const MLMultiArray& source);
// Writes D floats of time step t into `destination` (dense, from element 0).
void copyEncoderFrameChannelMajor(MLMultiArray& destination, const MLMultiArray& source, int64_t t);
MLMultiArrayPtr makeEncoderFrameChannelMajor(const MLMultiArray& source, int64_t t);
void copyEncoderFrameTimeMajor(MLMultiArray& destination, const MLMultiArray& source, int64_t t);
MLMultiArrayPtr makeEncoderFrameTimeMajor(const MLMultiArray& source, int64_t t);

// Root mean square of the samples (0 for none).
float rootMeanSquare(std::span<const float> samples);

// Index of the first maximum of `count` values at `offset` with `stride` (elements), by element type.
// The scan starts at the most negative finite float with index `none`: a row of -inf or NaN gives `none`.
int64_t firstMaxIndex(const MLMultiArray& a, int64_t offset, int64_t count, int64_t stride, int64_t none);
// The value at an element offset, widened.
float valueAt(const MLMultiArray& a, int64_t offset);

// The shortest decimal that reads back as the same float; whole values with ".0".
std::string shortestFloatText(float v);

}  // namespace brooksound::MultilingualArrays
