#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Brooksound/Audio/AudioMelSpectrogram.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Platform/MLRuntime/MLMultiArray.hpp"

namespace brooksound {

// Geometry of the unified model. One encoder frame is 1280 samples (80 ms).
struct UnifiedConfig {
    int64_t leftFrames = 70;
    int64_t chunkFrames = 13;
    int64_t rightFrames = 13;
    int64_t sampleRate = 16000;
    int64_t frameSamples = 1280;
    int64_t melFeatures = 128;
    int64_t decoderLayers = 2;
    int64_t decoderHidden = 640;
    int64_t blankIdx = 1024;
    int64_t maxSymbolsPerFrame = 10;

    int64_t windowSamples() const { return (leftFrames + chunkFrames + rightFrames) * frameSamples; }
    int64_t chunkSamples() const { return chunkFrames * frameSamples; }
    int64_t rightContextSamples() const { return rightFrames * frameSamples; }
    int64_t latencyMs() const { return (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate; }
    std::string streamingEncoderSuffix() const;
    bool operator==(const UnifiedConfig&) const = default;

    // left/chunk/right with the defaults for everything else.
    static UnifiedConfig streaming(int64_t left, int64_t chunk, int64_t right);
};

using ModelNames::UnifiedEncoderPrecision;
std::string rawValue(UnifiedEncoderPrecision precision);
std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecision(std::string_view rawValue);

// The offline plan: 15 s windows overlapping by 2 s, in whole encoder frames.
struct UnifiedBatchLayout {
    UnifiedConfig config;
    int64_t windowSamples() const { return config.sampleRate * 15 / config.frameSamples * config.frameSamples; }
    int64_t overlapSamples() const;
    int64_t strideSamples() const { return windowSamples() - overlapSamples(); }
    std::vector<int64_t> windowStarts(int64_t totalSamples) const;
};

// The log-mel front end of one zero-padded window: per-band normalised over the valid frames.
struct UnifiedMelExtractor {
    UnifiedMelExtractor(int64_t melFeatures, int64_t windowSamples);

    struct Features {
        quill::ml::MLMultiArrayPtr mel;        // float32 [1, nMels, totalFrames], band-major
        quill::ml::MLMultiArrayPtr melLength;  // int32 [1]
    };
    // `samples` holds exactly windowSamples values; the first validSampleCount are audio.
    Features computeFeatures(const std::vector<float>& samples, int64_t validSampleCount) const;

    std::shared_ptr<AudioMelSpectrogram> mel;
    int64_t nMels;
    int64_t hopLength = 160;
    int64_t windowSamples;
    int64_t totalFrames;
};

struct UnifiedStreamingWindow {
    int64_t startSample = 0;
    int64_t endSample = 0;
    int64_t startFrame = 0;
    int64_t holdBackFrames = 0;
    bool operator==(const UnifiedStreamingWindow&) const = default;
};

// Decides, as audio arrives, which span the streaming recognizer encodes next.
struct UnifiedStreamingWindower {
    UnifiedConfig config;
    int64_t consumedSamples = 0;
    int64_t decodedFrames = 0;
    bool finalFlushEmitted = false;

    std::optional<UnifiedStreamingWindow> nextWindow(int64_t availableSamples, bool isFinal);
};

}  // namespace brooksound
