#pragma once
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/OneShot.hpp"

namespace quill {

// What a bounded stream does when its buffer is full.
struct BufferingPolicy {
    enum class Kind { unbounded, bufferingNewest, bufferingOldest };
    Kind kind = Kind::unbounded;
    size_t limit = std::numeric_limits<size_t>::max();

    static BufferingPolicy unbounded() { return {}; }
    // Keeps the newest `n` values: a send into a full buffer evicts the oldest one.
    static BufferingPolicy bufferingNewest(size_t n) { return {Kind::bufferingNewest, n}; }
    // Keeps the oldest `n` values: a send into a full buffer is refused.
    static BufferingPolicy bufferingOldest(size_t n) { return {Kind::bufferingOldest, n}; }
};

enum class SendOutcome { enqueued, dropped, terminated };

template <typename T>
struct SendResult {
    SendOutcome outcome;
    // enqueued: free places left after the send; others: 0.
    size_t remaining = 0;
    // dropped: the value that was given up (the evicted oldest, or the refused newest).
    std::optional<T> droppedValue;
};

enum class ChannelTermination { finished, cancelled };

// A stream of values from any number of producers (any thread, never blocking) to a consumer that
// awaits them. finish() lets the consumer drain what is buffered, then ends the stream; cancelling
// the consuming task ends its iteration and terminates the stream.
template <typename T>
class Channel {
public:
    explicit Channel(BufferingPolicy policy = BufferingPolicy::unbounded())
        : state_(std::make_shared<State>(policy)) {}

    SendResult<T> send(T value) const { return state_->send(std::move(value)); }
    void finish() const { state_->terminate(ChannelTermination::finished); }
    // Ends the stream with an error: the consumer drains what is buffered, then next() throws it.
    void fail(std::exception_ptr error) const { state_->terminate(ChannelTermination::finished, std::move(error)); }

    // The next value; none when the stream has ended or the awaiting task was cancelled.
    asio::awaitable<std::optional<T>> next() const { return nextOf(state_); }

    // Called once when the stream ends, by finish() or by the consumer's cancellation.
    void onTermination(std::function<void(ChannelTermination)> handler) const {
        std::lock_guard lock(state_->mutex);
        state_->onTermination = std::move(handler);
    }

    size_t evictionCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->evictions;
    }
    size_t bufferedCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->buffer.size();
    }
    bool isTerminated() const {
        std::lock_guard lock(state_->mutex);
        return state_->terminated;
    }

private:
    struct State {
        explicit State(BufferingPolicy p) : policy(p) {}
        BufferingPolicy policy;
        std::mutex mutex;
        std::deque<T> buffer;
        std::deque<std::shared_ptr<OneShot>> receivers;
        bool terminated = false;
        size_t evictions = 0;
        std::exception_ptr error;
        std::function<void(ChannelTermination)> onTermination;

        SendResult<T> send(T value) {
            SendResult<T> result{SendOutcome::enqueued};
            std::deque<std::shared_ptr<OneShot>> toWake;
            {
                std::lock_guard lock(mutex);
                if (terminated) return {SendOutcome::terminated};
                bool consumerWaiting = !receivers.empty();
                if (!consumerWaiting && buffer.size() >= policy.limit) {
                    if (policy.kind == BufferingPolicy::Kind::bufferingOldest) {
                        return {SendOutcome::dropped, 0, std::move(value)};
                    }
                    // bufferingNewest: make room by evicting the oldest.
                    ++evictions;
                    if (buffer.empty()) return {SendOutcome::dropped, 0, std::move(value)};
                    result = {SendOutcome::dropped, 0, std::move(buffer.front())};
                    buffer.pop_front();
                }
                buffer.push_back(std::move(value));
                if (result.outcome == SendOutcome::enqueued && policy.kind != BufferingPolicy::Kind::unbounded) {
                    result.remaining = policy.limit > buffer.size() ? policy.limit - buffer.size() : 0;
                }
                toWake.swap(receivers);
            }
            // Wake every receiver; the ones that find nothing go back to waiting.
            for (auto& w : toWake) w->wake();
            return result;
        }

        void terminate(ChannelTermination reason, std::exception_ptr failure = nullptr) {
            std::deque<std::shared_ptr<OneShot>> toWake;
            std::function<void(ChannelTermination)> handler;
            {
                std::lock_guard lock(mutex);
                if (terminated) return;
                terminated = true;
                error = std::move(failure);
                if (reason == ChannelTermination::cancelled) buffer.clear();
                toWake.swap(receivers);
                handler = std::move(onTermination);
            }
            for (auto& w : toWake) w->wake();
            if (handler) handler(reason);
        }
    };

    // Holds the shared state, not `this`: a Channel handle may be a temporary.
    static asio::awaitable<std::optional<T>> nextOf(std::shared_ptr<State> state) {
        for (;;) {
            std::shared_ptr<OneShot> w;
            {
                std::lock_guard lock(state->mutex);
                if (!state->buffer.empty()) {
                    T value = std::move(state->buffer.front());
                    state->buffer.pop_front();
                    co_return std::optional<T>(std::move(value));
                }
                if (state->terminated) {
                    if (state->error) std::rethrow_exception(state->error);
                    co_return std::nullopt;
                }
                w = OneShot::make();
                state->receivers.push_back(w);
            }
            try {
                co_await w->wait();
            } catch (const CancellationError&) {
                state->terminate(ChannelTermination::cancelled);
                co_return std::nullopt;
            }
        }
    }

    std::shared_ptr<State> state_;
};

} // namespace quill
