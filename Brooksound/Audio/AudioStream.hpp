#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <ranges>
#include <shared_mutex>
#include <span>
#include <type_traits>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "Brooksound/Audio/AudioConverter.hpp"
#include "Platform/Audio/AudioFormat.hpp"

namespace brooksound {

enum class AudioStreamChunkingStrategy { useFixedSkip, useMostRecent };
enum class AudioStreamStartupStrategy { startSilent, rampUpChunkSize, waitForFullChunk };

class AudioStreamError : public std::exception {
public:
    enum class Kind { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };
    explicit AudioStreamError(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    const char* what() const noexcept override;
    friend bool operator==(const AudioStreamError& a, const AudioStreamError& b) { return a.kind_ == b.kind_; }

private:
    Kind kind_;
};

// Cuts audio arriving in pieces of any size into fixed-length, overlapping chunks on a timeline: every
// chunkSkip seconds of new audio a chunk of chunkDuration seconds, with the time of its first sample.
// One preallocated buffer; safe to write, read and rebind from any thread. Callbacks run on the
// writer's thread outside the lock, so they may write to or rebind the stream.
class AudioStream {
public:
    using Callback = std::function<void(std::vector<float>, double)>;
    using AsyncCallback = std::function<asio::awaitable<void>(std::vector<float>, double)>;

    // Throws AudioStreamError. An absent skip equals the chunk duration; an absent capacity is
    // chunk duration + skip.
    explicit AudioStream(double chunkDuration, std::optional<double> chunkSkip = std::nullopt, double streamStartTime = 0,
                         double sampleRate = 16000,
                         AudioStreamChunkingStrategy chunkingStrategy = AudioStreamChunkingStrategy::useFixedSkip,
                         AudioStreamStartupStrategy startupStrategy = AudioStreamStartupStrategy::startSilent,
                         std::optional<double> bufferCapacity = std::nullopt);
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    // `timestamp` marks where the end of the written samples lies on the stream's timeline: a gap is
    // filled with zeros, an overlap overwrites the newest buffered samples. Rethrows the callback's errors.
    void write(std::span<const float> samples, std::optional<double> timestamp = std::nullopt);
    template <std::ranges::input_range R>
        requires std::is_convertible_v<std::ranges::range_value_t<R>, float> &&
                 (!std::is_convertible_v<const R&, std::span<const float>>)
    void write(const R& samples, std::optional<double> timestamp = std::nullopt) {
        std::vector<float> copy(std::ranges::begin(samples), std::ranges::end(samples));
        write(std::span<const float>(copy), timestamp);
    }
    // Converted to the stream's rate and mono first; conversion errors are rethrown.
    void write(const quill::audio::AudioBuffer& buffer, std::optional<double> timestamp = std::nullopt);

    void bind(Callback callback);
    // The chunk is handed over as the caller's collection type.
    template <typename Collection>
    void bind(std::function<void(Collection, double)> callback) {
        bind(Callback([callback = std::move(callback)](std::vector<float> chunk, double time) {
            callback(Collection(chunk.begin(), chunk.end()), time);
        }));
    }
    // Each chunk starts a new coroutine on `executor`; the writer does not wait for it.
    void bind(AsyncCallback callback, asio::any_io_executor executor);
    void unbind();

    bool hasNewChunk() const;
    // Pull form: when a chunk is ready, removes it and returns body(chunk, time).
    template <typename Collection = std::vector<float>, typename Body>
    auto readChunk(Body&& body) -> std::optional<std::invoke_result_t<Body, Collection, double>> {
        auto chunk = takeChunk();
        if (!chunk) return std::nullopt;
        return body(Collection(chunk->first.begin(), chunk->first.end()), chunk->second);
    }

    double sampleRate() const { return sampleRate_; }
    double chunkDuration() const { return chunkDuration_; }
    double chunkSkip() const { return chunkSkip_; }
    int64_t chunkSize() const { return chunkSize_; }
    int64_t skipSize() const { return skipSize_; }
    int64_t bufferLength() const { return static_cast<int64_t>(buffer_.size()); }
    int64_t writeIndex() const;
    double bufferStartTime() const;

private:
    int64_t target() const;
    int64_t makeRoom(int64_t count, int64_t limit, int64_t target);
    void shift(int64_t samples);
    bool chunkReady() const { return writeIndex_ >= temporaryChunkSize_; }
    std::optional<std::pair<std::vector<float>, double>> takeChunk();
    std::shared_ptr<const Callback> currentCallback() const;

    double sampleRate_;
    double chunkDuration_;
    double chunkSkip_;
    int64_t chunkSize_;
    int64_t skipSize_;
    AudioStreamChunkingStrategy chunkingStrategy_;
    int64_t writeIndex_ = 0;
    std::shared_ptr<const Callback> callback_;
    int64_t temporaryChunkSize_ = 0;
    double bufferStartTime_ = 0;
    std::vector<float> buffer_;
    mutable std::shared_mutex queue_;
    AudioConverter converter_;
};

} // namespace brooksound
