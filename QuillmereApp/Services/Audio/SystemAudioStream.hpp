#pragma once
#include <exception>
#include <functional>
#include <memory>

#include <asio/awaitable.hpp>

#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Sound/SoundServer.hpp"

namespace quillmere {

// What the computer plays, as one capture stream: on the sound server a record stream of the default
// output's monitor, asked for 16 kHz mono float (the server converts).
class SystemAudioStream {
public:
    // A chunk as delivered, on the stream's own thread.
    using ChunkHandler = std::function<void(const quill::audio::AudioBuffer& chunk)>;
    // The stream ended without being asked to (the output or the server went away).
    using EndHandler = std::function<void()>;

    virtual ~SystemAudioStream() = default;
    // Resumes once audio flows. Throws AppError: "Unable to start system audio capture: <description>".
    virtual asio::awaitable<void> startCapture(ChunkHandler onChunk, EndHandler onEnd) = 0;
    // Asks the stream to stop; `completion` runs once it has terminated (no chunk follows it), with
    // the stop's error if it had one. It may never run.
    virtual void stopCapture(std::function<void(std::exception_ptr)> completion) = 0;
};

// Finds what to record. Throws AppError: "Unable to access system audio capture: <description>" when the
// server cannot be reached, "No output device is available for system audio capture" without an output.
class SystemAudioStreamSource {
public:
    virtual ~SystemAudioStreamSource() = default;
    virtual asio::awaitable<std::unique_ptr<SystemAudioStream>> makeStream() = 0;
};

// The sound server's default output monitor.
std::shared_ptr<SystemAudioStreamSource> makeSoundServerSystemAudioSource(
    std::shared_ptr<quill::sound::SoundServer> server = nullptr);

} // namespace quillmere
