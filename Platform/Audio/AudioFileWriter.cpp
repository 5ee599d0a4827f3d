#include "Platform/Audio/AudioFileWriter.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace quill::audio {
namespace {

bool supports(const AVCodec* codec, AVSampleFormat format) {
    if (!codec->sample_fmts) return false;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
        if (*f == format) return true;
    }
    return false;
}

AVSampleFormat chooseSampleFormat(const AVCodec* codec) {
    for (AVSampleFormat preferred : {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT}) {
        if (supports(codec, preferred)) return preferred;
    }
    return codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
}

template <typename T>
void storeSample(uint8_t* plane, size_t at, float value, double scale, double low, double high) {
    double v = static_cast<double>(value) * scale;
    if constexpr (std::is_integral_v<T>) v = std::clamp(std::nearbyint(v), low, high);
    reinterpret_cast<T*>(plane)[at] = static_cast<T>(v);
}

} // namespace

struct AudioFileWriter::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    bool fileOpen = false;
    bool headerWritten = false;
    bool finished = false;
    int frameSize = 0;
    int channels = 0;
    int64_t nextPts = 0;
    int64_t written = 0;
    std::vector<std::vector<float>> pending;

    ~State() {
        if (headerWritten && !finished) av_write_trailer(format);
        if (fileOpen) avio_closep(&format->pb);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_free_context(format);
    }

    void drainPackets() {
        for (;;) {
            int status = avcodec_receive_packet(codec, packet);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
            if (status < 0) throw AudioError(describeStatus("Unable to encode audio", status), status);
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            status = av_interleaved_write_frame(format, packet);
            if (status < 0) throw AudioError(describeStatus("Unable to write audio", status), status);
        }
    }

    void encodeFrame(int count) {
        int status = av_frame_make_writable(frame);
        if (status < 0) throw AudioError(describeStatus("Unable to prepare an audio frame", status), status);
        frame->nb_samples = count;
        auto fmt = static_cast<AVSampleFormat>(frame->format);
        bool planar = av_sample_fmt_is_planar(fmt);
        for (int c = 0; c < channels; ++c) {
            const float* source = pending[static_cast<size_t>(c)].data();
            uint8_t* plane = frame->extended_data[planar ? c : 0];
            for (int i = 0; i < count; ++i) {
                size_t at = planar ? static_cast<size_t>(i) : static_cast<size_t>(i) * channels + c;
                switch (av_get_packed_sample_fmt(fmt)) {
                case AV_SAMPLE_FMT_FLT: storeSample<float>(plane, at, source[i], 1, 0, 0); break;
                case AV_SAMPLE_FMT_DBL: storeSample<double>(plane, at, source[i], 1, 0, 0); break;
                case AV_SAMPLE_FMT_S16: storeSample<int16_t>(plane, at, source[i], 32768.0, -32768.0, 32767.0); break;
                case AV_SAMPLE_FMT_S32:
                    storeSample<int32_t>(plane, at, source[i], 2147483648.0, -2147483648.0, 2147483647.0);
                    break;
                default: throw AudioEncoderConfigurationError("The encoder's sample format is not supported", AVERROR(EINVAL));
                }
            }
        }
        frame->pts = nextPts;
        nextPts += count;
        status = avcodec_send_frame(codec, frame);
        if (status < 0) throw AudioError(describeStatus("Unable to encode audio", status), status);
        for (auto& channel : pending) channel.erase(channel.begin(), channel.begin() + count);
        drainPackets();
    }
};

AudioFileWriter::AudioFileWriter(const std::filesystem::path& path, const AudioFileSettings& settings)
    : state_(std::make_unique<State>()) {
    quietLibraryLog();
    auto& s = *state_;
    std::string name = path.string();
    if (settings.sampleRate <= 0 || settings.channelCount <= 0) {
        throw AudioEncoderConfigurationError("Invalid audio format for " + name, AVERROR(EINVAL));
    }
    int status = avformat_alloc_output_context2(&s.format, nullptr, settings.container.c_str(), name.c_str());
    if (status < 0 || !s.format) throw AudioError(describeStatus("Unable to create audio file " + name, status), status);
    const AVCodec* encoder = avcodec_find_encoder_by_name(settings.codec.c_str());
    if (!encoder) throw AudioError("No audio encoder named " + settings.codec, AVERROR_ENCODER_NOT_FOUND);
    s.stream = avformat_new_stream(s.format, nullptr);
    s.codec = avcodec_alloc_context3(encoder);
    if (!s.stream || !s.codec) throw AudioError("Unable to allocate an audio encoder", AVERROR(ENOMEM));
    s.channels = settings.channelCount;
    s.codec->sample_rate = settings.sampleRate;
    s.codec->sample_fmt = chooseSampleFormat(encoder);
    av_channel_layout_default(&s.codec->ch_layout, settings.channelCount);
    s.codec->time_base = AVRational{1, settings.sampleRate};
    if (settings.bitRate > 0) s.codec->bit_rate = settings.bitRate;
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    status = avcodec_open2(s.codec, encoder, nullptr);
    if (status < 0)
        throw AudioEncoderConfigurationError(describeStatus("Unable to open the " + settings.codec + " encoder", status), status);
    status = avcodec_parameters_from_context(s.stream->codecpar, s.codec);
    if (status < 0) throw AudioEncoderConfigurationError(describeStatus("Unable to configure audio file " + name, status), status);
    s.stream->time_base = s.codec->time_base;
    if (!(s.format->oformat->flags & AVFMT_NOFILE)) {
        // The local file of that name, whatever protocol the name might spell.
        std::string url = "file:" + name;
        status = avio_open(&s.format->pb, url.c_str(), AVIO_FLAG_WRITE);
        if (status < 0) throw AudioError(describeStatus("Unable to create audio file " + name, status), status);
        s.fileOpen = true;
    }
    status = avformat_write_header(s.format, nullptr);
    if (status < 0) throw AudioError(describeStatus("Unable to write audio file " + name, status), status);
    s.headerWritten = true;
    bool variable = (encoder->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || s.codec->frame_size <= 0;
    s.frameSize = variable ? 4096 : s.codec->frame_size;
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (!s.packet || !s.frame) throw AudioError("Unable to allocate encoding buffers", AVERROR(ENOMEM));
    s.frame->format = s.codec->sample_fmt;
    s.frame->sample_rate = s.codec->sample_rate;
    s.frame->nb_samples = s.frameSize;
    av_channel_layout_copy(&s.frame->ch_layout, &s.codec->ch_layout);
    status = av_frame_get_buffer(s.frame, 0);
    if (status < 0) throw AudioError(describeStatus("Unable to allocate an audio frame", status), status);
    s.pending.assign(static_cast<size_t>(s.channels), {});
}

AudioFileWriter::~AudioFileWriter() = default;

int64_t AudioFileWriter::framesWritten() const { return state_->written; }

void AudioFileWriter::writePlanar(const float* const* channels, size_t frames) {
    auto& s = *state_;
    if (s.finished) throw AudioError("The audio file is already finished");
    size_t done = 0;
    while (done < frames) {
        size_t room = static_cast<size_t>(s.frameSize) - s.pending[0].size();
        size_t take = std::min(room, frames - done);
        for (int c = 0; c < s.channels; ++c) {
            auto& out = s.pending[static_cast<size_t>(c)];
            out.insert(out.end(), channels[c] + done, channels[c] + done + take);
        }
        done += take;
        if (s.pending[0].size() == static_cast<size_t>(s.frameSize)) s.encodeFrame(s.frameSize);
    }
    s.written += static_cast<int64_t>(frames);
}

void AudioFileWriter::write(const AudioBuffer& buffer) {
    if (buffer.format().channelCount != state_->channels) {
        throw AudioError("The buffer's channel count does not match the audio file", AVERROR(EINVAL));
    }
    uint32_t frames = buffer.frameLength();
    if (frames == 0) return;
    std::vector<std::vector<float>> planes(static_cast<size_t>(state_->channels), std::vector<float>(frames));
    std::vector<const float*> pointers;
    for (int c = 0; c < state_->channels; ++c) {
        buffer.copyChannelAsFloat(c, planes[static_cast<size_t>(c)].data());
        pointers.push_back(planes[static_cast<size_t>(c)].data());
    }
    writePlanar(pointers.data(), frames);
}

void AudioFileWriter::finish() {
    auto& s = *state_;
    if (s.finished) return;
    if (!s.pending[0].empty()) {
        // Encoders with a fixed frame size take a short last frame only when they say so.
        bool shortLast = (s.codec->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) ||
                         s.frameSize == 4096;
        if (!shortLast) {
            for (auto& channel : s.pending) channel.resize(static_cast<size_t>(s.frameSize), 0.0f);
        }
        s.encodeFrame(static_cast<int>(s.pending[0].size()));
    }
    int status = avcodec_send_frame(s.codec, nullptr);
    if (status < 0 && status != AVERROR_EOF) throw AudioError(describeStatus("Unable to encode audio", status), status);
    s.drainPackets();
    s.finished = true;
    status = av_write_trailer(s.format);
    if (status < 0) throw AudioError(describeStatus("Unable to write audio", status), status);
    if (s.fileOpen) {
        s.fileOpen = false;
        status = avio_closep(&s.format->pb);
        if (status < 0) throw AudioError(describeStatus("Unable to close audio file", status), status);
    }
}

} // namespace quill::audio
