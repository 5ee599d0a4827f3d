#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Platform/Sound/SoundServer.hpp"

struct pa_stream;

namespace quill::sound {

enum class SampleEncoding { float32, int16 };

struct RecordStreamSpec {
    SampleEncoding encoding = SampleEncoding::float32;
    uint32_t sampleRate = 16000;
    int channelCount = 1;
    // The source's name; none records the server's default source (and follows it when it changes).
    std::optional<std::string> source;
    // Fragment the server sends at a time: short, so that stopping loses no more than this.
    uint32_t fragmentMilliseconds = 20;
};

// Why a stream ended without being stopped.
enum class RecordStreamEnd { failed, moved };

// One record stream of the sound server. Data arrives on the server client's thread, interleaved in
// the requested encoding (the server converts rate and channels). A chosen source is held fixed: when
// it goes away the stream fails rather than moving to another device.
class RecordStream {
public:
    // data: interleaved samples, `frames` frames.
    using DataHandler = std::function<void(const void* data, uint32_t frames)>;
    using EndHandler = std::function<void(RecordStreamEnd reason)>;

    RecordStream(std::shared_ptr<SoundServer> server, RecordStreamSpec spec, DataHandler onData, EndHandler onEnd = {});
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    // Asks the server for the stream without waiting; false when there is no connection or the request
    // is refused at once.
    bool start();
    // Blocks until the stream records or fails (never call on the main thread). True when recording.
    bool waitUntilRecording();
    // Ends the stream; no handler runs after it returns (unless called from a handler).
    void stop();
    bool isRecording() const;

    struct State;

private:
    std::shared_ptr<SoundServer> server_;
    std::shared_ptr<State> state_;
};

// Hands one fragment the server delivered to `onData` in whole frames. A hole (no data: audio the server
// lost) becomes silence of the same length, given in pieces of the preallocated `silence` block, so the
// recording's timeline stays true.
void deliverRecordedFragment(const void* data, std::size_t bytes, std::size_t frameBytes,
                             std::span<const std::byte> silence, const RecordStream::DataHandler& onData);

} // namespace quill::sound
