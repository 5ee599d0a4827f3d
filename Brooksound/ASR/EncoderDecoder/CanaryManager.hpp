#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/ASR/EncoderDecoder/CanaryModels.hpp"
#include "Platform/Concurrency/Actor.hpp"

namespace brooksound {

// Canary: 15 s windows (3 s overlap) through preprocessor and encoder, then a greedy decoder run over
// the whole fixed-length token buffer for every token; windows joined by their common token run.
class CanaryManager : public quill::Actor {
public:
    CanaryManager(CanaryModels models, std::vector<int32_t> prompt = CanaryConfig::defaultPrompt);

    static asio::awaitable<std::shared_ptr<CanaryManager>> load(CanaryPrecision precision, ProgressHandler progress = {},
                                                                std::optional<std::filesystem::path> modelsDirectory = std::nullopt,
                                                                std::optional<HubSession> session = std::nullopt);

    asio::awaitable<std::string> transcribe(std::filesystem::path url);
    asio::awaitable<std::string> transcribe(std::vector<float> samples);

    // [start, end) sample ranges of the windows of `sampleCount` samples.
    static std::vector<std::pair<int64_t, int64_t>> windowPlan(int64_t sampleCount);

    // The steps (blocking; the actor runs them one after the other).
    std::string transcribeBlocking(const std::vector<float>& samples) const;
    std::vector<int64_t> transcribeWindow(const float* samples, int64_t count) const;
    std::pair<quill::ml::MLMultiArrayPtr, quill::ml::MLMultiArrayPtr> runPreprocessor(const float* samples, int64_t count) const;
    std::pair<quill::ml::MLMultiArrayPtr, int64_t> runEncoder(const quill::ml::MLMultiArrayPtr& processed,
                                                              const quill::ml::MLMultiArray& processedLength) const;
    static std::pair<quill::ml::MLMultiArrayPtr, quill::ml::MLMultiArrayPtr> prepareDecoderInputs(
        const quill::ml::MLMultiArray& encoderOutput, int64_t encoderLength);
    std::vector<int64_t> decodeGreedy(const quill::ml::MLMultiArrayPtr& encoderEmbeddings,
                                      const quill::ml::MLMultiArrayPtr& encoderMask) const;
    static int64_t argmaxToken(const quill::ml::MLMultiArray& logits);
    std::string tokensToText(const std::vector<int64_t>& tokens) const;
    // Special-token marks removed, tabs and space separators trimmed at both ends.
    static std::string cleanDecodedText(const std::string& text);

    // The decoder's token buffer length: the last dimension declared for "input_ids", else 128.
    int64_t decoderLength() const;
    const std::vector<int32_t>& prompt() const { return prompt_; }

private:
    CanaryModels models_;
    std::vector<int32_t> prompt_;
};

} // namespace brooksound
