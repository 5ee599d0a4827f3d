#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <variant>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Channel.hpp"
#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"

namespace quillmere {

// The coordinator's limits for the two hops of a managed capture.
struct RealtimeChunkStreamLimits {
    std::int64_t maximumBufferedPreviewChunks = 8;
    double maximumBufferedFastChunkSeconds = 240.0;
    friend bool operator==(const RealtimeChunkStreamLimits&, const RealtimeChunkStreamLimits&) = default;
};

// The bounded hand-over of chunks from capture (any thread, never waiting) to one consuming task.
// Preview hops keep only the newest chunks; fast-chunk hops refuse chunks once too many seconds wait,
// because every admitted fast chunk must be transcribed.
class RealtimeChunkHop {
public:
    struct DropOldest {
        std::int64_t maxBufferedChunks = 8;
        friend bool operator==(const DropOldest&, const DropOldest&) = default;
    };
    struct RejectNewest {
        double maxBufferedSeconds = 240.0;
        friend bool operator==(const RejectNewest&, const RejectNewest&) = default;
    };
    using OverflowPolicy = std::variant<DropOldest, RejectNewest>;

    struct State {
        double bufferedSeconds = 0;
        std::int64_t pendingDroppedCount = 0;
        std::int64_t totalDroppedCount = 0;
    };

    explicit RealtimeChunkHop(OverflowPolicy policy);

    const OverflowPolicy& policy() const { return policy_; }

    // True when the chunk was enqueued and nothing was dropped. Never blocks or suspends.
    bool push(RealtimeAudioChunk chunk);
    // The consumer of a rejectNewest hop calls it once per chunk, after handling it.
    void releaseBufferedSeconds(const RealtimeAudioChunk& chunk);
    std::int64_t takePendingDroppedCount();
    // The consumer still receives what is buffered, then the stream ends; later pushes are refused.
    void finish();

    // The next chunk for the single consumer; none once the stream has ended.
    asio::awaitable<std::optional<RealtimeAudioChunk>> next() const { return channel_.next(); }

    State state() const;

private:
    const OverflowPolicy policy_;
    const quill::Channel<RealtimeAudioChunk> channel_;
    mutable std::mutex mutex_;
    State state_;
};

} // namespace quillmere
