#include "QuillmereApp/Services/Audio/RealtimeChunkHop.hpp"

#include <algorithm>

namespace quillmere {
namespace {

quill::BufferingPolicy bufferingFor(const RealtimeChunkHop::OverflowPolicy& policy) {
    if (const auto* drop = std::get_if<RealtimeChunkHop::DropOldest>(&policy)) {
        return quill::BufferingPolicy::bufferingNewest(size_t(std::max<std::int64_t>(drop->maxBufferedChunks, 1)));
    }
    return quill::BufferingPolicy::unbounded();
}

} // namespace

RealtimeChunkHop::RealtimeChunkHop(OverflowPolicy policy) : policy_(policy), channel_(bufferingFor(policy)) {}

bool RealtimeChunkHop::push(RealtimeAudioChunk chunk) {
    if (const auto* reject = std::get_if<RejectNewest>(&policy_)) {
        const double d = chunk.duration();
        {
            std::lock_guard lock(mutex_);
            const double sum = state_.bufferedSeconds + d;
            if (!(sum <= reject->maxBufferedSeconds)) { // a NaN sum refuses
                state_.pendingDroppedCount += 1;
                state_.totalDroppedCount += 1;
                return false;
            }
            state_.bufferedSeconds = sum;
        }
        if (channel_.send(std::move(chunk)).outcome == quill::SendOutcome::enqueued) return true;
        std::lock_guard lock(mutex_);
        state_.bufferedSeconds = std::max(0.0, state_.bufferedSeconds - d);
        return false;
    }
    auto result = channel_.send(std::move(chunk));
    switch (result.outcome) {
    case quill::SendOutcome::enqueued:
        return true;
    case quill::SendOutcome::dropped: {
        std::lock_guard lock(mutex_);
        state_.pendingDroppedCount += 1;
        state_.totalDroppedCount += 1;
        return false;
    }
    case quill::SendOutcome::terminated:
        return false;
    }
    return false;
}

void RealtimeChunkHop::releaseBufferedSeconds(const RealtimeAudioChunk& chunk) {
    std::lock_guard lock(mutex_);
    state_.bufferedSeconds = std::max(0.0, state_.bufferedSeconds - chunk.duration());
}

std::int64_t RealtimeChunkHop::takePendingDroppedCount() {
    std::lock_guard lock(mutex_);
    return std::exchange(state_.pendingDroppedCount, 0);
}

void RealtimeChunkHop::finish() { channel_.finish(); }

RealtimeChunkHop::State RealtimeChunkHop::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

} // namespace quillmere
