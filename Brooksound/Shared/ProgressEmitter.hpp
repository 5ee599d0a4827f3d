#pragma once
#include <exception>
#include <optional>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Actor.hpp"
#include "Platform/Concurrency/Channel.hpp"

namespace brooksound {

// The progress of one long transcription as a stream of fractions in [0, 1] that starts at 0 and
// ends at 1 (or with the run's error).
class ProgressEmitter : public quill::Actor {
public:
    using Stream = quill::Channel<double>;

    asio::awaitable<Stream> ensureSession();
    asio::awaitable<void> report(double value);
    asio::awaitable<void> finish();
    asio::awaitable<void> fail(std::exception_ptr error);

private:
    std::optional<Stream> stream_;
    bool isActive_ = false;
};

} // namespace brooksound
