#include "Platform/Audio/AudioFileReader.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

namespace quill::audio {

void quietLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

namespace {

SampleFormat commonFormatOf(AVSampleFormat format) {
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_FLT: return SampleFormat::float32;
    case AV_SAMPLE_FMT_DBL: return SampleFormat::float64;
    case AV_SAMPLE_FMT_S16: return SampleFormat::int16;
    case AV_SAMPLE_FMT_S32: return SampleFormat::int32;
    default: return SampleFormat::other;
    }
}

// One decoded sample of any libav encoding as float.
float sampleAt(const AVFrame* frame, AVSampleFormat format, int channel, int index, int channels) {
    bool planar = av_sample_fmt_is_planar(format);
    const uint8_t* plane = frame->extended_data[planar ? channel : 0];
    size_t at = planar ? static_cast<size_t>(index) : static_cast<size_t>(index) * channels + channel;
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return (static_cast<float>(plane[at]) - 128.0f) / 128.0f;
    case AV_SAMPLE_FMT_S16: return static_cast<float>(reinterpret_cast<const int16_t*>(plane)[at]) / 32768.0f;
    case AV_SAMPLE_FMT_S32: return static_cast<float>(reinterpret_cast<const int32_t*>(plane)[at]) / 2147483648.0f;
    case AV_SAMPLE_FMT_S64:
        return static_cast<float>(static_cast<double>(reinterpret_cast<const int64_t*>(plane)[at]) / 9223372036854775808.0);
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(plane)[at];
    case AV_SAMPLE_FMT_DBL: return static_cast<float>(reinterpret_cast<const double*>(plane)[at]);
    default: return 0.0f;
    }
}

} // namespace

struct AudioFileReader::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    AudioFormat processing;
    int64_t length = 0;
    int64_t position = 0;
    // MPEG-4 files state their exact playable length (edit list); the decoder would add the encoder's
    // padding of the last frame, so output stops there.
    bool stopAtLength = false;
    bool demuxerDone = false;
    bool decoderDone = false;
    // Decoded samples not yet handed out, one vector per channel, consumed from `pendingStart`.
    std::vector<std::vector<float>> pending;
    size_t pendingStart = 0;

    ~State() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    size_t pendingFrames() const { return pending.empty() ? 0 : pending[0].size() - pendingStart; }

    void appendFrame() {
        int channels = processing.channelCount;
        auto fmt = static_cast<AVSampleFormat>(frame->format);
        int frameChannels = frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : channels;
        if (frameChannels != channels) throw AudioError("The channel count changed within the audio stream");
        if (pendingStart > 0 && pendingStart * 2 > pending[0].size()) {
            for (auto& channel : pending) channel.erase(channel.begin(), channel.begin() + static_cast<ptrdiff_t>(pendingStart));
            pendingStart = 0;
        }
        for (int c = 0; c < channels; ++c) {
            auto& out = pending[static_cast<size_t>(c)];
            size_t base = out.size();
            out.resize(base + static_cast<size_t>(frame->nb_samples));
            if (fmt == AV_SAMPLE_FMT_FLTP) {
                std::memcpy(out.data() + base, frame->extended_data[c], sizeof(float) * static_cast<size_t>(frame->nb_samples));
            } else {
                for (int i = 0; i < frame->nb_samples; ++i) out[base + static_cast<size_t>(i)] = sampleAt(frame, fmt, c, i, channels);
            }
        }
    }

    // Decodes until at least one more frame is pending or the stream has ended.
    void decodeMore() {
        while (!decoderDone) {
            int status = avcodec_receive_frame(codec, frame);
            if (status == 0) {
                appendFrame();
                av_frame_unref(frame);
                return;
            }
            if (status == AVERROR_EOF) {
                decoderDone = true;
                return;
            }
            if (status != AVERROR(EAGAIN)) throw AudioError(describeStatus("Unable to decode audio", status), status);
            if (demuxerDone) {
                decoderDone = true;
                return;
            }
            status = av_read_frame(format, packet);
            if (status == AVERROR_EOF) {
                demuxerDone = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (status < 0) throw AudioError(describeStatus("Unable to read audio", status), status);
            if (packet->stream_index == streamIndex) {
                status = avcodec_send_packet(codec, packet);
                // A damaged packet is skipped, as players do; the decoder resynchronizes on the next one.
                if (status < 0 && status != AVERROR_INVALIDDATA && status != AVERROR(EAGAIN)) {
                    av_packet_unref(packet);
                    throw AudioError(describeStatus("Unable to decode audio", status), status);
                }
            }
            av_packet_unref(packet);
        }
    }
};

AudioFileReader::AudioFileReader(const std::filesystem::path& path) : state_(std::make_unique<State>()) {
    quietLibraryLog();
    auto& s = *state_;
    std::string name = path.string();
    int status = avformat_open_input(&s.format, name.c_str(), nullptr, nullptr);
    if (status < 0) throw AudioError(describeStatus("Unable to open audio file " + name, status), status);
    status = avformat_find_stream_info(s.format, nullptr);
    if (status < 0) throw AudioError(describeStatus("Unable to read audio file " + name, status), status);
    const AVCodec* decoder = nullptr;
    s.streamIndex = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (s.streamIndex < 0 || !decoder) {
        int code = s.streamIndex < 0 ? s.streamIndex : AVERROR_DECODER_NOT_FOUND;
        throw AudioError(describeStatus("No decodable audio in " + name, code), code);
    }
    AVStream* stream = s.format->streams[s.streamIndex];
    s.codec = avcodec_alloc_context3(decoder);
    if (!s.codec) throw AudioError("Unable to allocate an audio decoder", AVERROR(ENOMEM));
    status = avcodec_parameters_to_context(s.codec, stream->codecpar);
    if (status >= 0) status = avcodec_open2(s.codec, decoder, nullptr);
    if (status < 0) throw AudioError(describeStatus("Unable to open the audio decoder for " + name, status), status);
    int channels = s.codec->ch_layout.nb_channels;
    if (s.codec->sample_rate <= 0 || channels <= 0) throw AudioError("The audio stream of " + name + " has no valid format");
    s.processing = {static_cast<double>(s.codec->sample_rate), channels, SampleFormat::float32, false};
    s.pending.assign(static_cast<size_t>(channels), {});
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (!s.packet || !s.frame) throw AudioError("Unable to allocate decoding buffers", AVERROR(ENOMEM));
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        s.length = av_rescale_q(stream->duration, stream->time_base, AVRational{1, s.codec->sample_rate});
        s.stopAtLength = std::string_view(s.format->iformat->name).find("mp4") != std::string_view::npos;
    } else if (s.format->duration != AV_NOPTS_VALUE && s.format->duration > 0) {
        s.length = av_rescale_q(s.format->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, s.codec->sample_rate});
    }
}

AudioFileReader::~AudioFileReader() = default;

const AudioFormat& AudioFileReader::processingFormat() const { return state_->processing; }
int64_t AudioFileReader::length() const { return state_->length; }
int64_t AudioFileReader::framePosition() const { return state_->position; }

SampleFormat AudioFileReader::fileSampleFormat() const {
    return commonFormatOf(state_->codec->sample_fmt);
}

std::string AudioFileReader::codecName() const { return state_->codec->codec ? state_->codec->codec->name : ""; }

void AudioFileReader::read(AudioBuffer& buffer, uint32_t frames) {
    auto& s = *state_;
    if (buffer.format() != s.processing) throw AudioError("The buffer is not in the file's processing format");
    frames = std::min(frames, buffer.frameCapacity());
    if (s.stopAtLength) frames = static_cast<uint32_t>(std::clamp<int64_t>(s.length - s.position, 0, frames));
    while (s.pendingFrames() < frames && !s.decoderDone) s.decodeMore();
    uint32_t count = static_cast<uint32_t>(std::min<size_t>(frames, s.pendingFrames()));
    for (int c = 0; c < s.processing.channelCount; ++c) {
        std::memcpy(buffer.floatChannelData(c), s.pending[static_cast<size_t>(c)].data() + s.pendingStart, sizeof(float) * count);
    }
    s.pendingStart += count;
    buffer.setFrameLength(count);
    s.position += count;
}

} // namespace quill::audio
