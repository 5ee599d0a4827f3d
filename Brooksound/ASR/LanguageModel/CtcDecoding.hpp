#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Brooksound/ASR/LanguageModel/ARPALanguageModel.hpp"
#include "Brooksound/ASR/EncoderDecoder/RecognizerUtilities.hpp"
#include "Platform/MLRuntime/MLMultiArray.hpp"

namespace brooksound {

using CtcVocabulary = TokenVocabulary;

// One hypothesis of the prefix beam search: a collapsed label sequence with the log probabilities of
// its alignments ending in blank / in its last label, and the word-model state of the words it spells.
struct CtcBeam {
    static constexpr float negInf = -std::numeric_limits<float>::infinity();

    std::vector<int64_t> prefix;
    float pBlank = negInf;
    float pNonBlank = negInf;
    float lmScore = 0;
    std::vector<std::string> wordPieces;  // pieces of the word under construction, the first without its mark
    std::optional<std::string> prevWord;  // last completed word

    static float logSumExp(float a, float b);
    float totalLogProb() const { return logSumExp(pBlank, pNonBlank); }
    float score() const { return totalLogProb() + lmScore; }
    std::optional<int64_t> lastToken() const {
        if (prefix.empty()) return std::nullopt;
        return prefix.back();
    }
};

// CTC prefix beam search over T frames of natural-log token scores (V = the first frame's length).
// Each completed word is scored with the optional word model, weighted by lmWeight, plus wordBonus.
// Frames shorter than the first count their missing scores as minus infinity.
std::string ctcPrefixBeamSearch(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                                const ARPALanguageModel* languageModel, int beamWidth, int64_t blankId,
                                int tokenCutoff, float lmWeight, float wordBonus);
// The same over a [1, T, V] array, read through its strides (float32 or float16). Any other element
// type, another rank or V = 0 gives "" and an error line.
std::string ctcPrefixBeamSearch(const quill::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                                const ARPALanguageModel* languageModel, int beamWidth, int64_t blankId,
                                int tokenCutoff, float lmWeight, float wordBonus);

// Best token per frame, repeats collapsed, blanks dropped (a token repeated across a blank stays twice).
std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                            int64_t blankId);
std::string ctcGreedyDecode(const quill::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary, int64_t blankId);

namespace ctclm {
// The search's beams just before the final choice (after the end-of-utterance word scoring), in table
// order; exposed so tests can compare every beam's scores, not only the chosen text.
std::vector<CtcBeam> ctcPrefixBeamSearchBeams(const std::vector<std::vector<float>>& logProbs,
                                              const CtcVocabulary& vocabulary, const ARPALanguageModel* languageModel,
                                              int beamWidth, int64_t blankId, int tokenCutoff, float lmWeight,
                                              float wordBonus);
} // namespace ctclm

} // namespace brooksound
