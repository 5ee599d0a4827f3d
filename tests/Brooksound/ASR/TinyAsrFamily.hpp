#pragma once
#include <filesystem>
#include <memory>
#include <asio/awaitable.hpp>
#include <string>
#include <vector>
#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/AsrModels.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace asrtest {

// A tiny model family with the real feature names, shapes and types. The preprocessor projects each
// 25 ms window onto sine/cosine pairs at tone frequencies 400 Hz × (k + 1); the encoder turns the
// energy of tone k into frame code k; the joint emits tokenIds[k] (duration class tokenDurationBin)
// when frame code k is present and the decoder's last token is not already tokenIds[k], else blank
// with duration class 1. A tone amplitude of 0.25 or more gives a token probability above 0.99.
struct TinyFamilyOptions {
    brooksound::AsrModelVersion version = brooksound::AsrModelVersion::v2;
    std::vector<int> tokenIds;                     // one per tone
    std::vector<std::string> pieces;               // vocabulary pieces of tokenIds
    int tokenDurationBin = 2;
    // Recovery fixtures: decode nothing unless the encoder is told the whole mel is valid, or the
    // preprocessor is told the whole window is valid.
    bool encoderNeedsFullMel = false;
    bool preprocessorNeedsFullWindow = false;
};

// Writes Preprocessor, Encoder, Decoder, Joint and the vocabulary into folder (the repository folder
// of the version when the loaders resolve it through its parent).
void writeTinyFamily(const std::filesystem::path& folder, const TinyFamilyOptions& options);

// Loads the family from a folder (strictly local).
brooksound::AsrModels loadTinyFamily(const std::filesystem::path& folder, const TinyFamilyOptions& options);

// Frequency of tone k.
inline double toneFrequency(int k) { return 400.0 * (k + 1); }

// Audio builder: tones and silences at 16 kHz.
struct ToneClip {
    std::vector<float> samples;
    ToneClip& tone(int k, int64_t count, float amplitude = 0.5f);
    ToneClip& silence(int64_t count);
    ToneClip& noise(int64_t count, float amplitude, unsigned seed = 7);
};

// Four tokens: "hel", "lo", "world", "again" (ids 10-13) for tones 0-3.
TinyFamilyOptions helloOptions(brooksound::AsrModelVersion version);

// Eight tokens (ids 10-17) for tones 0-7: "hel", "lo", "world", then words "w3" ... "w7".
extern const std::vector<int> cycleTokenIds;
TinyFamilyOptions cycleOptions(brooksound::AsrModelVersion version);
// `segments` half-second tones cycling through the eight codes, each followed by half a second of silence.
ToneClip cycle(int segments);
std::vector<int> cycleIds(int segments);

// Token ids of a result's timings, in order.
std::vector<int> idsOf(const brooksound::ASRResult& result);

// Waits for an operation of an actor from plain test code.
template <typename T>
T await(asio::awaitable<T> operation) {
    auto held = std::make_shared<asio::awaitable<T>>(std::move(operation));
    return quill::runBlocking([held]() -> asio::awaitable<T> { co_return co_await std::move(*held); });
}
inline void await(asio::awaitable<void> operation) {
    auto held = std::make_shared<asio::awaitable<void>>(std::move(operation));
    quill::runBlocking([held]() -> asio::awaitable<void> { co_await std::move(*held); });
}

} // namespace asrtest
