#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/Models/Repo.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Concurrency/Actor.hpp"

namespace brooksound {

class AudioConverter;
class Tokenizer;

// Window geometry of the end-of-utterance recognizer.
enum class StreamingChunkSize { ms160, ms320, ms1280 };

struct StreamingChunkGeometry {
    const char* name;
    int windowSamples;
    int windowMs;
    int shiftSamples;
    int melFrames;
    int encoderFramesPerChunk;
    int preCacheFrames;
    Repo repo;
};
const StreamingChunkGeometry& geometry(StreamingChunkSize size);

// One decoding pass over encoder frames.
struct DecodeResult {
    std::vector<int> tokenIds;
    std::vector<int> tokenFrames;  // encoder frame of each token, within the output passed in
    bool eouDetected = false;
};

struct SequenceMatch {
    int leftStartIndex = 0;
    int rightStartIndex = 0;
    int length = 1;
    bool operator==(const SequenceMatch&) const = default;
};

// Longest common subsequence of two sequences; ties move along the right sequence. Matches come in
// ascending order of both indices, each of length 1. An empty side gives no matches.
template <typename L, typename R, typename Match>
std::vector<SequenceMatch> longestCommonSubsequenceMatches(const std::vector<L>& left, const std::vector<R>& right,
                                                           Match&& match) {
    const size_t n = left.size(), m = right.size();
    std::vector<SequenceMatch> matches;
    if (n == 0 || m == 0) return matches;
    std::vector<int> cell((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> int& { return cell[i * (m + 1) + j]; };
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j)
            at(i, j) = match(left[i - 1], right[j - 1]) ? at(i - 1, j - 1) + 1 : std::max(at(i - 1, j), at(i, j - 1));
    size_t i = n, j = m;
    while (i > 0 && j > 0) {
        if (match(left[i - 1], right[j - 1])) {
            matches.push_back({int(i - 1), int(j - 1), 1});
            --i;
            --j;
        } else if (at(i - 1, j) > at(i, j - 1)) {
            --i;
        } else {
            --j;
        }
    }
    return {matches.rbegin(), matches.rend()};
}

using TranscriptCallback = std::function<void(const std::string&)>;

// The calling contract of every streaming recognizer. Each is an actor; audio is 16 kHz mono float.
class StreamingAsrManager : public quill::Actor {
public:
    virtual std::string displayName() const = 0;
    // Downloads into the default models folder when needed, then loads.
    virtual asio::awaitable<void> loadModels() = 0;
    // Converts and buffers; a conversion failure appends nothing.
    virtual asio::awaitable<void> appendAudio(const quill::audio::AudioBuffer& buffer) = 0;
    virtual asio::awaitable<void> processBufferedAudio() = 0;
    virtual asio::awaitable<std::string> finish() = 0;
    virtual asio::awaitable<void> reset() = 0;
    virtual asio::awaitable<void> cleanup() = 0;
    virtual asio::awaitable<void> setPartialCallback(TranscriptCallback callback) = 0;
    virtual asio::awaitable<std::string> currentTranscript() = 0;
};

namespace StreamingAsrUtils {
// Converts with the converter's buffer conversion and appends; on error `samples` is unchanged.
void appendConvertedAudio(const quill::audio::AudioBuffer& buffer, const AudioConverter& converter,
                          std::vector<float>& samples);
void resetStreamingState(std::vector<float>& audioBuffer, std::vector<int>& tokenIds, int& processedChunks);
// Runs every complete window of the pending samples (advancing by a whole window), then pads the
// remainder to a window and runs it. False when nothing was pending. On an error the windows already
// run are removed and the failing one stays at the front of `samples`.
bool flushRemainingAudio(std::vector<float>& samples, size_t windowSize,
                         const std::function<void(const std::vector<float>&)>& processWindow);
std::string decodeTokens(const std::vector<int>& ids, const Tokenizer& tokenizer);
}  // namespace StreamingAsrUtils

}  // namespace brooksound
