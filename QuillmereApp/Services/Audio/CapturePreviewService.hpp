#pragma once
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Clock.hpp"

namespace quillmere {

// The streaming recognizer behind the live preview, as the capture feeds it.
class CapturePreviewManaging {
public:
    virtual ~CapturePreviewManaging() = default;
    // Throws when the recognizer cannot take the samples.
    virtual asio::awaitable<void> appendAudio(std::vector<float> samples, double sampleRate) = 0;
    // Runs the recognizer over what was appended; throws on failure.
    virtual asio::awaitable<void> processAppendedAudio() = 0;
};

// The preview service that owns the streaming recognizer (loaded once, released when idle).
class CapturePreviewService {
public:
    virtual ~CapturePreviewService() = default;
    // The current manager, or the default one when none is loaded. Throws when it cannot be made.
    virtual asio::awaitable<std::shared_ptr<CapturePreviewManaging>> prepareManager() = 0;
    virtual void setLastAccessedAt(quill::Clock::WallTime time) = 0;
    virtual void scheduleIdleRelease() = 0;
};

} // namespace quillmere
