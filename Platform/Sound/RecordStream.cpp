#include "Platform/Sound/RecordStream.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

#include <pulse/pulseaudio.h>

namespace quill::sound {

namespace {
constexpr size_t kSilenceFrames = 4096;
} // namespace

void deliverRecordedFragment(const void* data, size_t bytes, size_t frameBytes, std::span<const std::byte> silence,
                             const RecordStream::DataHandler& onData) {
    if (frameBytes == 0 || !onData) return;
    const size_t frames = bytes / frameBytes;
    if (data) {
        if (frames > 0) onData(data, uint32_t(frames));
        return;
    }
    const size_t piece = silence.size() / frameBytes;
    if (piece == 0) return;
    for (size_t done = 0; done < frames;) {
        const size_t count = std::min(piece, frames - done);
        onData(silence.data(), uint32_t(count));
        done += count;
    }
}

struct RecordStream::State {
    RecordStreamSpec spec;
    DataHandler onData;
    EndHandler onEnd;
    pa_threaded_mainloop* loop = nullptr;
    pa_stream* stream = nullptr; // with the loop locked
    std::atomic<bool> recording{false};
    bool stopping = false;
    // Zeroes for holes, made before the stream starts: the read callback must not allocate.
    std::vector<std::byte> silence;

    size_t frameBytes() const {
        return size_t(spec.channelCount) * (spec.encoding == SampleEncoding::float32 ? sizeof(float) : sizeof(int16_t));
    }

    static void onState(pa_stream* s, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY: self->recording = true; break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED: {
            const bool wasRecording = self->recording.exchange(false);
            if (!self->stopping && self->onEnd && wasRecording) self->onEnd(RecordStreamEnd::failed);
            break;
        }
        default: break;
        }
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void onMoved(pa_stream*, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        if (!self->stopping && self->onEnd) self->onEnd(RecordStreamEnd::moved);
    }

    static void onRead(pa_stream* s, size_t, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            if (!self->stopping) deliverRecordedFragment(data, bytes, self->frameBytes(), self->silence, self->onData);
            pa_stream_drop(s);
        }
    }

    void release() {
        if (!stream) return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_moved_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
        recording = false;
    }
};

RecordStream::RecordStream(std::shared_ptr<SoundServer> server, RecordStreamSpec spec, DataHandler onData, EndHandler onEnd)
    : server_(std::move(server)), state_(std::make_shared<State>()) {
    state_->spec = std::move(spec);
    state_->onData = std::move(onData);
    state_->onEnd = std::move(onEnd);
    state_->loop = server_->loop();
    state_->silence.assign(kSilenceFrames * state_->frameBytes(), std::byte{0});
}

RecordStream::~RecordStream() { stop(); }

bool RecordStream::start() {
    SoundServer::LoopLock lock(*server_);
    auto& s = *state_;
    s.release();
    s.stopping = false;
    pa_context* context = server_->context();
    if (!context) return false;
    const auto& spec = s.spec;
    pa_sample_spec sampleSpec{spec.encoding == SampleEncoding::float32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE,
                              spec.sampleRate, uint8_t(spec.channelCount)};
    if (!pa_sample_spec_valid(&sampleSpec)) return false;
    s.stream = pa_stream_new(context, "Quillmere recording", &sampleSpec, nullptr);
    if (!s.stream) return false;
    pa_stream_set_state_callback(s.stream, &State::onState, &s);
    pa_stream_set_read_callback(s.stream, &State::onRead, &s);
    pa_stream_set_moved_callback(s.stream, &State::onMoved, &s);
    pa_buffer_attr attributes;
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = attributes.prebuf = attributes.minreq = uint32_t(-1);
    // Without a short fragment the server holds about 2 s, which a stop would lose.
    attributes.fragsize = uint32_t(pa_usec_to_bytes(pa_usec_t(spec.fragmentMilliseconds) * 1000, &sampleSpec));
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | (spec.source ? PA_STREAM_DONT_MOVE : 0));
    if (pa_stream_connect_record(s.stream, spec.source ? spec.source->c_str() : nullptr, &attributes, flags) < 0) {
        s.release();
        return false;
    }
    return true;
}

bool RecordStream::waitUntilRecording() {
    SoundServer::LoopLock lock(*server_);
    auto& s = *state_;
    for (;;) {
        if (!s.stream) return false;
        const auto state = pa_stream_get_state(s.stream);
        if (state == PA_STREAM_READY) return true;
        if (state != PA_STREAM_CREATING && state != PA_STREAM_UNCONNECTED) return false;
        pa_threaded_mainloop_wait(s.loop);
    }
}

void RecordStream::stop() {
    SoundServer::LoopLock lock(*server_);
    state_->stopping = true;
    state_->release();
}

bool RecordStream::isRecording() const { return state_->recording.load(); }

} // namespace quill::sound
