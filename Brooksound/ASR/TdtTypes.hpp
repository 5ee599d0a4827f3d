#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "Platform/MLRuntime/MLFeature.hpp"
#include "Platform/MLRuntime/MLMultiArray.hpp"

namespace brooksound {

struct TdtConfig {
    bool includeTokenDuration = true;
    int maxSymbolsPerStep = 10;
    std::vector<int> durationBins{0, 1, 2, 3, 4};
    int blankId = 8192;
    int boundarySearchFrames = 20;
    int maxTokensPerChunk = 150;
    int consecutiveBlankLimit = 5;

    static TdtConfig defaultConfig();
    bool operator==(const TdtConfig&) const = default;
};

// Width of the prediction network.
inline constexpr int64_t kDecoderHiddenSize = 640;

// The prediction network's recurrent state. The arrays are shared by copies of the record; use
// copying() for an independent snapshot.
struct TdtDecoderState {
    quill::ml::MLMultiArrayPtr hiddenState;
    quill::ml::MLMultiArrayPtr cellState;
    std::optional<int> lastToken;
    quill::ml::MLMultiArrayPtr predictorOutput;
    std::optional<int> timeJump;

    explicit TdtDecoderState(int decoderLayers);
    // Deep copy: new arrays with the same values; no predictor output.
    static TdtDecoderState copying(const TdtDecoderState& other);
    // Like the constructor, but a failure to allocate ends the work with ASRError.processingFailed.
    static TdtDecoderState makeOrFail(int decoderLayers);
    // Takes "h_out" / "c_out" of a decoder prediction when present.
    void update(const quill::ml::MLFeatureProvider& output);
    // Writes zeros into both arrays.
    void zero();

private:
    TdtDecoderState() = default;
};

struct TdtHypothesis {
    float score = 0;
    std::vector<int> ySequence;
    std::optional<TdtDecoderState> decState;
    std::vector<int> timestamps;
    std::vector<int> tokenDurations;
    std::vector<float> tokenConfidences;
    std::vector<int> suppressedTokens;
    std::vector<int> suppressedTimestamps;
    std::optional<int> lastToken;

    bool isEmptyDecode() const { return ySequence.empty() && suppressedTokens.empty(); }
};

// How a window pass tells the models its valid length.
struct LengthPolicy {
    static constexpr int encoderFull = 1;
    static constexpr int preprocessorFull = 2;
    static constexpr int trimmedTail = 4;
    int rawValue = 0;
    bool contains(int flag) const { return (rawValue & flag) != 0; }
    bool operator==(const LengthPolicy&) const = default;
};

// Retry order of the empty-decode recovery.
const std::vector<LengthPolicy>& recoveryPolicies();

} // namespace brooksound
