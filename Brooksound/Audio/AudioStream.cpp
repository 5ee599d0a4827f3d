#include "Brooksound/Audio/AudioStream.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace brooksound {

const char* AudioStreamError::what() const noexcept {
    switch (kind_) {
    case Kind::bufferTooSmall: return "bufferTooSmall";
    case Kind::invalidChunkSkip: return "invalidChunkSkip";
    case Kind::invalidChunkDuration: return "invalidChunkDuration";
    }
    return "";
}

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime, double sampleRate,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         std::optional<double> bufferCapacity)
    : sampleRate_(sampleRate), chunkDuration_(chunkDuration), chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkSize_(std::llround(chunkDuration * sampleRate)), skipSize_(std::llround(chunkSkip_ * sampleRate)),
      chunkingStrategy_(chunkingStrategy), converter_(quill::audio::AudioFormat::monoFloat(sampleRate)) {
    if (chunkSize_ < 1) throw AudioStreamError(AudioStreamError::Kind::invalidChunkDuration);
    if (skipSize_ < 1) throw AudioStreamError(AudioStreamError::Kind::invalidChunkSkip);
    if (chunkSize_ < skipSize_) throw AudioStreamError(AudioStreamError::Kind::invalidChunkSkip);
    int64_t length = std::llround(bufferCapacity.value_or(chunkDuration_ + chunkSkip_) * sampleRate);
    if (length < chunkSize_) throw AudioStreamError(AudioStreamError::Kind::bufferTooSmall);
    buffer_.assign(static_cast<size_t>(length), 0.0f);
    switch (startupStrategy) {
    case AudioStreamStartupStrategy::startSilent:
        writeIndex_ = chunkSize_ - skipSize_;
        temporaryChunkSize_ = chunkSize_;
        bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
        break;
    case AudioStreamStartupStrategy::rampUpChunkSize:
        temporaryChunkSize_ = skipSize_;
        bufferStartTime_ = streamStartTime;
        break;
    case AudioStreamStartupStrategy::waitForFullChunk:
        temporaryChunkSize_ = chunkSize_;
        bufferStartTime_ = streamStartTime;
        break;
    }
}

int64_t AudioStream::writeIndex() const {
    std::shared_lock lock(queue_);
    return writeIndex_;
}

double AudioStream::bufferStartTime() const {
    std::shared_lock lock(queue_);
    return bufferStartTime_;
}

int64_t AudioStream::target() const {
    return chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : bufferLength();
}

void AudioStream::shift(int64_t samples) {
    if (samples < writeIndex_) {
        std::memmove(buffer_.data(), buffer_.data() + samples, static_cast<size_t>(writeIndex_ - samples) * sizeof(float));
    }
    writeIndex_ -= samples;
    bufferStartTime_ += static_cast<double>(samples) / sampleRate_;
}

// Makes room for `count` samples; returns how many of them (the last ones) are to be written at writeIndex_.
int64_t AudioStream::makeRoom(int64_t count, int64_t limit, int64_t targetEnd) {
    int64_t end = writeIndex_ + count;
    if (end > limit) {
        shift(end - targetEnd);
        end = targetEnd;
    }
    if (end <= 0) {
        writeIndex_ = end;
        return 0;
    }
    if (writeIndex_ >= 0) return count;
    int64_t writable = count + writeIndex_;
    writeIndex_ = 0;
    return writable;
}

void AudioStream::write(std::span<const float> samples, std::optional<double> timestamp) {
    if (samples.empty()) return;
    const auto k = static_cast<int64_t>(samples.size());
    {
        std::unique_lock lock(queue_);
        if (timestamp) {
            int64_t expectedEnd = std::llround(bufferStartTime_ * sampleRate_) + writeIndex_ + k;
            int64_t wantedEnd = std::llround(*timestamp * sampleRate_);
            int64_t d = wantedEnd - expectedEnd;
            if (d > 0) {
                int64_t zeros = makeRoom(d, bufferLength() - k, target() - k);
                if (zeros > 0) {
                    std::fill_n(buffer_.begin() + writeIndex_, zeros, 0.0f);
                    writeIndex_ += zeros;
                }
            } else if (d < 0) {
                writeIndex_ += d;
                if (writeIndex_ < 0) {
                    bufferStartTime_ -= static_cast<double>(-writeIndex_) / sampleRate_;
                    writeIndex_ = 0;
                }
            }
        }
        int64_t writable = makeRoom(k, bufferLength(), target());
        if (writable > 0) {
            std::copy(samples.end() - writable, samples.end(), buffer_.begin() + writeIndex_);
            writeIndex_ += writable;
        }
    }
    auto callback = currentCallback();
    while (callback && hasNewChunk()) {
        auto chunk = takeChunk();
        if (!chunk) break;
        (*callback)(std::move(chunk->first), chunk->second);
        callback = currentCallback();
    }
}

void AudioStream::write(const quill::audio::AudioBuffer& buffer, std::optional<double> timestamp) {
    std::vector<float> samples = converter_.resampleBuffer(buffer);
    write(std::span<const float>(samples), timestamp);
}

std::optional<std::pair<std::vector<float>, double>> AudioStream::takeChunk() {
    std::unique_lock lock(queue_);
    if (!chunkReady()) return std::nullopt;
    std::pair<std::vector<float>, double> chunk;
    if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
        chunk = {std::vector<float>(buffer_.begin(), buffer_.begin() + temporaryChunkSize_), bufferStartTime_};
        if (temporaryChunkSize_ == chunkSize_) shift(skipSize_);
        else temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
    } else {
        int64_t first = writeIndex_ - temporaryChunkSize_;
        chunk = {std::vector<float>(buffer_.begin() + first, buffer_.begin() + writeIndex_),
                 bufferStartTime_ + static_cast<double>(first) / sampleRate_};
        if (temporaryChunkSize_ == chunkSize_) shift(writeIndex_ - (chunkSize_ - skipSize_));
        else temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
    }
    return chunk;
}

bool AudioStream::hasNewChunk() const {
    std::shared_lock lock(queue_);
    return chunkReady();
}

std::shared_ptr<const AudioStream::Callback> AudioStream::currentCallback() const {
    std::shared_lock lock(queue_);
    return callback_;
}

void AudioStream::bind(Callback callback) {
    auto shared = std::make_shared<const Callback>(std::move(callback));
    std::unique_lock lock(queue_);
    callback_ = std::move(shared);
}

void AudioStream::bind(AsyncCallback callback, asio::any_io_executor executor) {
    bind(Callback([callback = std::move(callback), executor](std::vector<float> chunk, double time) {
        // The coroutine owns a copy of the callback, so unbinding cannot pull it away mid-flight.
        asio::co_spawn(
            executor,
            [callback, chunk = std::move(chunk), time]() mutable -> asio::awaitable<void> {
                // Arguments are handed over before the suspension, not inside the co_await expression.
                asio::awaitable<void> work = callback(std::move(chunk), time);
                co_await std::move(work);
            },
            asio::detached);
    }));
}

void AudioStream::unbind() {
    std::unique_lock lock(queue_);
    callback_.reset();
}

} // namespace brooksound
