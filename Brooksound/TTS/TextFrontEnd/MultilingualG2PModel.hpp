#pragma once
#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

enum class MultilingualG2PLanguage {
    americanEnglish, britishEnglish, spanish, french, hindi, italian, japanese, brazilianPortuguese, mandarinChinese
};

struct MultilingualG2PLanguages {
    static const std::array<MultilingualG2PLanguage, 9>& allCases();
    static std::string rawValue(MultilingualG2PLanguage language);
    static std::optional<MultilingualG2PLanguage> fromRawValue(std::string_view raw);  // exact match
    // The language of a synthesis voice from its first two characters ("af_heart" -> americanEnglish).
    static std::optional<MultilingualG2PLanguage> fromVoiceName(std::string_view voice);
    // "<" + raw value + ">: "
    static std::string promptPrefix(MultilingualG2PLanguage language);
};

class MultilingualG2PError : public std::exception {
public:
    enum class Kind { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };
    static MultilingualG2PError modelLoadFailed(const std::string& detail);
    static MultilingualG2PError encoderPredictionFailed();
    static MultilingualG2PError decoderPredictionFailed();
    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    MultilingualG2PError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind_;
    std::string description_;
};

// A byte-level encoder-decoder for words of nine languages: the prompt "<lang>: word" goes in as UTF-8 bytes
// (id = byte + 3), phoneme text comes out the same way. "MultilingualG2PEncoder.mlmodelc" and
// "MultilingualG2PDecoder.mlmodelc" in <synthesis cache>/Models/kokoro, run on the CPU; greedy, at most 128 steps.
class MultilingualG2PModel : public quill::Actor {
public:
    static constexpr std::int32_t padTokenId = 0;
    static constexpr std::int32_t eosTokenId = 1;
    static constexpr std::int32_t byteOffset = 3;
    static constexpr int maxDecodeSteps = 128;

    static MultilingualG2PModel& shared();
    MultilingualG2PModel();

    asio::awaitable<void> loadIfNeeded();
    asio::awaitable<void> loadModels() { co_await loadIfNeeded(); }
    // One phoneme character per element; absent when no phoneme text came out.
    asio::awaitable<std::optional<std::vector<std::string>>> phonemize(std::string word, MultilingualG2PLanguage language);

    // The encoder's input ids for a word (exposed for checking the prompt).
    static std::vector<std::int32_t> inputIds(const std::string& word, MultilingualG2PLanguage language);
    // Generated ids to phoneme characters: byte ids kept, UTF-8 decoded, white space dropped.
    static std::optional<std::vector<std::string>> decodeOutput(const std::vector<std::int64_t>& generated);

    // Ids the last call generated, without the leading pad id (for diagnostics and tests).
    std::vector<std::int64_t> lastGeneratedIds() const { return lastGenerated_; }

private:
    void loadOnActor();
    std::optional<std::vector<std::string>> phonemizeOnActor(const std::string& word, MultilingualG2PLanguage language);

    AppLogger logger_;
    quill::ml::MLModelPtr encoder_;
    quill::ml::MLModelPtr decoder_;
    std::vector<std::int64_t> lastGenerated_;
};

} // namespace brooksound
