#pragma once
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// English grapheme-to-phoneme encoder-decoder for words no lexicon knows: "g2p_vocab.json",
// "G2PEncoder.mlmodelc" and "G2PDecoder.mlmodelc" in <synthesis cache>/Models/kokoro, run on the CPU. The
// decoder is greedy, re-run over the whole prefix per step, at most 64 steps.
class G2PModel : public quill::Actor {
public:
    class G2PModelError : public std::exception {
    public:
        enum class Kind { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
        static G2PModelError vocabLoadFailed(const std::string& detail);
        static G2PModelError modelLoadFailed(const std::string& detail);
        static G2PModelError encoderPredictionFailed();
        static G2PModelError decoderPredictionFailed();
        Kind kind() const { return kind_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        G2PModelError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
        Kind kind_;
        std::string description_;
    };

    static constexpr int maxDecodeSteps = 64;

    // The process-wide instance, created on first use and never released.
    static G2PModel& shared();
    G2PModel();

    // Loads the vocabulary and both models unless they are loaded. A failed load leaves the instance not loaded,
    // and the next call reads everything anew. File, JSON and model-runtime errors pass through.
    asio::awaitable<void> loadIfNeeded();
    // One phoneme text per decoded token (joined by the callers without separator); absent when the decoder
    // produced nothing usable. Throws G2PModelError for a failed load or prediction.
    asio::awaitable<std::optional<std::vector<std::string>>> phonemize(std::string word);

private:
    void loadOnActor();
    std::optional<std::vector<std::string>> phonemizeOnActor(const std::string& word);

    AppLogger logger_;
    std::optional<std::map<std::string, std::int64_t>> graphemeToId_;
    std::optional<std::map<std::int64_t, std::string>> idToPhoneme_;
    std::int64_t bosTokenId_ = 1;
    std::int64_t eosTokenId_ = 2;
    std::int64_t unkTokenId_ = 3;
    quill::ml::MLModelPtr encoder_;
    quill::ml::MLModelPtr decoder_;
};

} // namespace brooksound
