#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.hpp"

namespace quill::testing {
class FakeHub;
}

namespace encdectest {

// Runs a coroutine to its end from a test.
template <class F>
auto run(F f) {
    return quill::spawn(std::move(f)).get();
}

std::string readAll(const std::filesystem::path& file);
// Every file below `folder` into the hub's repository at "main", under `prefix`; weight blobs as LFS files.
void publish(quill::testing::FakeHub& hub, const std::string& repoId, const std::string& prefix,
             const std::filesystem::path& folder);

// Tiny model families with the real feature names, shapes and types, and weights whose outputs are known.

// Canary: V token rows, the decoder's hidden state at a position is 10 at the successor of the token
// there (ids taken modulo V), in the block of the dominant tone: channels 0..V-1 for tone A, V..2V-1
// for tone B; the projection folds both blocks onto the ids and gives the end token 3 a score of 5, so
// silence ends at once.
inline constexpr int kCanaryVocab = 64;
inline constexpr double kToneA = 500.0;
inline constexpr double kToneB = 1500.0;

struct CanaryFamily {
    int64_t decoderLength = 128;
    std::vector<int> successorsA; // V entries
    std::vector<int> successorsB; // V entries
    std::string decoderOutputType = "fp32";
    std::string encoderOutputType = "fp32";
    std::string logitsType = "fp32";
};

// Successors that walk first, first+1, ... and end with the end token after `length` tokens (a chain
// that never ends with length < 0, cycling through 20...59).
std::vector<int> chain(int from, int first, int length);

void writeCanaryPreprocessor(const std::filesystem::path& folder);
void writeCanaryEncoder(const std::filesystem::path& folder, const std::string& outputType = "fp32",
                        int64_t frames = 188, bool flat = false, const std::string& outputName = "encoder");
void writeCanaryDecoder(const std::filesystem::path& folder, const CanaryFamily& family, int64_t rows = -1,
                        const std::string& outputName = "decoder");
void writeCanaryProjection(const std::filesystem::path& folder, const std::string& logitsType = "fp32",
                           bool empty = false, const std::string& outputName = "logits");
// A complete bundle folder with the given encoder and decoder names, "vocab.json" of pieces "w<id>"
// ("▁w<id>"), and "coremldata.bin" in each model as the hub delivers it.
void writeCanaryBundle(const std::filesystem::path& folder, const CanaryFamily& family,
                       const std::string& encoderName = "EncoderInt4", const std::string& decoderName = "DecoderInt4");

// A tone at `frequency` over [from, to) seconds into a clip of `seconds` seconds at 16 kHz.
void addTone(std::vector<float>& clip, double frequency, double from, double to, float amplitude = 0.5f);

// Cohere: V = 64 ids (taken modulo V). The decoder's logits are 10 at the successor of the input id;
// layer 0's key cache gets position + 1 written into the position's slot, and when the fed-back cache
// does not hold 1 + 2 + ... + position, id 63 gets 100 instead, so a wrong hand-over shows.
inline constexpr int kCohereVocab = 64;
struct CohereFamily {
    std::vector<int> successors; // V entries
    std::string cacheType = "fp16";
    bool fixedLengthMask = true;  // v2: [1, 1, 1, 108]; v1: growing
    bool cacheExternal = true;    // false: no k_cache_0 input
    int encoderWidth = 8;
};
void writeCohereEncoder(const std::filesystem::path& folder, int width = 8);
void writeCohereDecoder(const std::filesystem::path& folder, const CohereFamily& family);
// Encoder, decoder of the family's variant and a "vocab.json" of "▁w<id>" pieces.
void writeCohereFolder(const std::filesystem::path& folder, const CohereFamily& family);

} // namespace encdectest
