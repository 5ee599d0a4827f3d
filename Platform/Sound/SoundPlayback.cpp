#include "Platform/Sound/SoundPlayback.hpp"

#include <algorithm>

#include <pulse/pulseaudio.h>

#include "Platform/Concurrency/Handoff.hpp"

namespace quill::sound {

namespace {

// One playback stream; it keeps itself alive until the server has drained it or the stream ended.
struct Playback {
    std::shared_ptr<Playback> self;
    std::shared_ptr<const SoundClip> clip;
    std::shared_ptr<Handoff<bool>> handoff;
    pa_stream* stream = nullptr; // touched on the loop thread or with the loop locked
    size_t writtenBytes = 0;
    bool draining = false;

    size_t totalBytes() const { return clip->samples.size() * sizeof(float); }

    // Called on the loop thread; the object may be gone when it returns.
    void finish(bool played) {
        auto keep = std::move(self);
        handoff->complete(nullptr, played);
        if (!stream) return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }

    static void onState(pa_stream* s, void* userdata) {
        auto* self = static_cast<Playback*>(userdata);
        const auto state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) self->finish(false);
    }

    static void onDrained(pa_stream*, int success, void* userdata) {
        static_cast<Playback*>(userdata)->finish(success != 0);
    }

    static void onWrite(pa_stream* s, size_t requested, void* userdata) {
        auto* self = static_cast<Playback*>(userdata);
        const size_t total = self->totalBytes();
        const size_t count = std::min(requested, total - self->writtenBytes);
        if (count > 0) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(self->clip->samples.data()) + self->writtenBytes;
            if (pa_stream_write(s, bytes, count, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                self->finish(false);
                return;
            }
            self->writtenBytes += count;
        }
        if (self->writtenBytes < total || self->draining) return;
        self->draining = true;
        // A clip shorter than the prebuffer would wait for more data: start it now, then wait for its end.
        if (pa_operation* trigger = pa_stream_trigger(s, nullptr, nullptr)) pa_operation_unref(trigger);
        pa_operation* drain = pa_stream_drain(s, &Playback::onDrained, self);
        if (!drain) {
            self->finish(false);
            return;
        }
        pa_operation_unref(drain);
    }
};

} // namespace

asio::awaitable<bool> playClip(std::shared_ptr<SoundServer> server, std::shared_ptr<const SoundClip> clip,
                               std::optional<std::string> sink) {
    if (!clip || clip->samples.empty() || clip->channelCount <= 0) co_return false;
    if (!co_await server->synchronize()) co_return false;
    auto playback = std::make_shared<Playback>();
    playback->clip = clip;
    playback->handoff = Handoff<bool>::make();
    auto handoff = playback->handoff;
    {
        SoundServer::LoopLock lock(*server);
        pa_context* context = server->context();
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, clip->sampleRate, uint8_t(clip->channelCount)};
        pa_stream* stream = context && pa_sample_spec_valid(&spec) ? pa_stream_new(context, "Quillmere cue", &spec, nullptr)
                                                                    : nullptr;
        if (!stream) co_return false;
        playback->stream = stream;
        playback->self = playback;
        pa_stream_set_state_callback(stream, &Playback::onState, playback.get());
        pa_stream_set_write_callback(stream, &Playback::onWrite, playback.get());
        if (pa_stream_connect_playback(stream, sink ? sink->c_str() : nullptr, nullptr, pa_stream_flags_t(0), nullptr,
                                       nullptr) < 0) {
            playback->finish(false);
        }
    }
    co_return co_await handoff->result();
}

} // namespace quill::sound
