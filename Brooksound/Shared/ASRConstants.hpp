#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace brooksound {

// Recognition constants; audio is 16 kHz mono everywhere.
struct ASRConstants {
    static constexpr int sampleRate = 16000;
    static constexpr double maxModelSeconds = 15.0;
    static constexpr int maxModelSamples = 240000;
    static constexpr double minimumAudioSeconds = 0.3;
    static constexpr int melHopSize = 160;
    static constexpr int encoderSubsampling = 8;
    static constexpr int encoderHiddenSize = 1024;
    static constexpr int decoderHiddenSize = 640;
    static constexpr int samplesPerEncoderFrame = 1280;
    static constexpr double secondsPerEncoderFrame = 0.08;
    static constexpr const char* wordBoundaryMark = "\u2581";
    static inline const std::vector<int> defaultPunctuationTokenIds{7883, 7956, 8020};
    static inline const std::set<std::string> sentenceEndingMarks{".", "?", "!", "\u3002", "\uFF1F", "\uFF01"};
    static constexpr float minimumConfidence = 0.1f;
    static constexpr float maximumConfidence = 1.0f;
    // Tuning values the recognizers share.
    static constexpr double blankProbabilityFloor = 0.15;
    static constexpr int maxSymbolsPerStep = 25;
    static constexpr int maxConsecutiveBlankFrames = 25;

    static int calculateEncoderFrames(int64_t sampleCount) {
        return static_cast<int>((sampleCount + samplesPerEncoderFrame - 1) / samplesPerEncoderFrame);
    }
    static int minimumSamples(int sampleRate) { return static_cast<int>(sampleRate * minimumAudioSeconds); }
    // Token ids whose piece, less one leading word mark or space, is a sentence-ending mark.
    static std::set<int> punctuationTokenIds(const std::unordered_map<int, std::string>& vocabulary);
};

} // namespace brooksound
