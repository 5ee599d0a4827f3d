#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/MLRuntime/MLMultiArray.hpp"

namespace brooksound {

using TokenVocabulary = std::unordered_map<int64_t, std::string>;

// Small operations the further recognizers share.
namespace RecognizerUtilities {

// Root of the model cache for the encoder-decoder bundles: <data folder>/Brooksound/Models, or the same
// under the temporary folder when there is no data folder. Not created here.
std::filesystem::path defaultModelsDirectory();

// <directory>/vocab.json: an array of pieces (index = id) or an object of decimal ids to pieces.
// Throws ASRError::processingFailed for any other shape; read errors pass through.
TokenVocabulary loadVocabularyFile(const std::filesystem::path& directory);

// The best id of each of the first `n` frames of [1, F, V] logits (32-bit or 16-bit float); the
// lowest id among equal maxima. Throws ASRError::processingFailed when the array is not of that shape
// or holds fewer than `n` frames, instead of reading past it.
std::vector<int64_t> argmaxPerFrame(const quill::ml::MLMultiArray& logits, int64_t n);

// Pieces of the known ids joined, U+2581 as a space, spaces and tabs trimmed at both ends.
std::string ctcTokensToText(const std::vector<int64_t>& tokenIds, const TokenVocabulary& vocabulary);

// Joins the token ids of two overlapping windows at the longest run common to the tail of `previous`
// and the head of `next` (each `maxOverlap` long); a run shorter than `minOverlap` appends `next` whole.
std::vector<int64_t> mergeOverlappingTokens(const std::vector<int64_t>& previous, const std::vector<int64_t>& next,
                                            int64_t maxOverlap = 32, int64_t minOverlap = 4);

// [start, end) sample ranges of fixed windows starting every `step` samples, the last one reaching
// the end; audio of at most one window is one window.
std::vector<std::pair<int64_t, int64_t>> windowPlan(int64_t sampleCount, int64_t window, int64_t step);

// Spaces and tabs removed from both ends (line breaks stay).
std::string trimHorizontalWhitespace(const std::string& text);
// Every U+2581 replaced by one space.
std::string replaceWordMarks(const std::string& text);

} // namespace RecognizerUtilities
} // namespace brooksound
