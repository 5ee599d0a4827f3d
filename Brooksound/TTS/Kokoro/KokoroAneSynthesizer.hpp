#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/TTS/Kokoro/KokoroAneConstants.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

// One chunk of Kokoro token ids and a voice style through the seven stage models, one after the other, each
// intermediate copied into a fresh contiguous tensor of the type the next stage takes.
namespace brooksound {

class KokoroAneModelStore;

struct KokoroAneStageTimings {
    double albert = 0, postAlbert = 0, alignment = 0, prosody = 0, noise = 0, vocoder = 0, tail = 0;  // ms
    double total() const { return albert + postAlbert + alignment + prosody + noise + vocoder + tail; }
    double& operator[](KokoroAneStage stage);
    double at(KokoroAneStage stage) const;
    friend bool operator==(const KokoroAneStageTimings&, const KokoroAneStageTimings&) = default;
};

struct KokoroAneSynthesisResult {
    std::vector<float> samples;
    int sampleRate = KokoroAneConstants::sampleRate;
    long long encoderTokens = 0;
    long long acousticFrames = 0;
    std::vector<std::int32_t> inputIds;
    std::vector<std::int32_t> predictedDurations;
    std::optional<std::string> normalizedText;
    std::string phonemes;
    KokoroAneStageTimings timings;
    // Host time spent building the input tensors and copying or converting between stages (ms), for benches.
    double hostMilliseconds = 0;

    double duration() const { return sampleRate > 0 ? double(samples.size()) / double(sampleRate) : 0.0; }
    // Consecutive chunks joined with no gap: arrays concatenated, counts and timings summed.
    static KokoroAneSynthesisResult merged(const std::vector<KokoroAneSynthesisResult>& results);
};

// 64-byte aligned, zero-filled, contiguous, element count x width + 16384 bytes, freed with the array.
quill::ml::MLMultiArrayPtr makeAlignedMultiArray(const std::vector<std::int64_t>& shape,
                                                 quill::ml::MLMultiArrayDataType type);

// Row-major with any size-0 or size-1 dimension's stride ignored.
bool isCContiguous(const quill::ml::MLMultiArray& array);
// A fresh aligned tensor of `type` with the source's shape and values (one copy, one conversion, or element by
// element for strided or other sources).
quill::ml::MLMultiArrayPtr copyToType(const quill::ml::MLMultiArray& source, quill::ml::MLMultiArrayDataType type);
std::vector<float> floatArray(const quill::ml::MLMultiArray& source);

// Frame counts from the duration output: rounded half away from zero, clamped to 1...2000; a non-finite value
// or a sum above 2000 fails.
std::vector<std::int32_t> kokoroDurationsFromModelOutput(const std::vector<float>& durations);

struct KokoroAneSynthesizer {
    // Where the stage models come from: the store's model(for:), or any other source in tests and benches.
    using ModelSource = std::function<asio::awaitable<quill::ml::MLModelPtr>(KokoroAneStage)>;

    static asio::awaitable<KokoroAneSynthesisResult> synthesize(std::vector<std::int32_t> inputIds,
                                                                std::vector<float> styleS,
                                                                std::vector<float> styleTimbre, float speed,
                                                                KokoroAneModelStore& store);
    static asio::awaitable<KokoroAneSynthesisResult> synthesize(std::vector<std::int32_t> inputIds,
                                                                std::vector<float> styleS,
                                                                std::vector<float> styleTimbre, float speed,
                                                                ModelSource models);
};

} // namespace brooksound
