#include "Brooksound/Shared/ProgressEmitter.hpp"

#include <algorithm>

namespace brooksound {

asio::awaitable<ProgressEmitter::Stream> ProgressEmitter::ensureSession() {
    co_return co_await isolated([this] {
        if (!stream_) {
            stream_.emplace(quill::BufferingPolicy::unbounded());
            isActive_ = true;
            stream_->send(0.0);
        }
        return *stream_;
    });
}

asio::awaitable<void> ProgressEmitter::report(double value) {
    co_await isolated([this, value] {
        if (isActive_ && stream_) stream_->send(std::clamp(value, 0.0, 1.0));
    });
}

asio::awaitable<void> ProgressEmitter::finish() {
    co_await isolated([this] {
        if (!isActive_) return;
        stream_->send(1.0);
        stream_->finish();
        stream_.reset();
        isActive_ = false;
    });
}

asio::awaitable<void> ProgressEmitter::fail(std::exception_ptr error) {
    auto end = [this, error] {
        if (stream_) stream_->fail(error);
        stream_.reset();
        isActive_ = false;
    };
    co_await isolated(end);
}

} // namespace brooksound
