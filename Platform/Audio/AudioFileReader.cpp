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
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

namespace quill::audio {

void quietLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

namespace {

template <typename T>
void convertPlane(const uint8_t* plane, size_t first, size_t step, int count, float scale, float bias, float* out) {
    const T* data = reinterpret_cast<const T*>(plane) + first;
    for (int i = 0; i < count; ++i) out[i] = (static_cast<float>(data[static_cast<size_t>(i) * step]) - bias) * scale;
}

// Samples [from, from + count) of one channel of a decoded frame, any libav encoding, as float.
void channelAsFloat(const AVFrame* frame, AVSampleFormat format, int channel, int channels, int from, int count, float* out) {
    bool planar = av_sample_fmt_is_planar(format);
    const uint8_t* plane = frame->extended_data[planar ? channel : 0];
    size_t step = planar ? 1 : static_cast<size_t>(channels);
    size_t first = (planar ? 0 : static_cast<size_t>(channel)) + static_cast<size_t>(from) * step;
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: convertPlane<uint8_t>(plane, first, step, count, 1.0f / 128.0f, 128.0f, out); break;
    case AV_SAMPLE_FMT_S16: convertPlane<int16_t>(plane, first, step, count, 1.0f / 32768.0f, 0.0f, out); break;
    case AV_SAMPLE_FMT_S32: convertPlane<int32_t>(plane, first, step, count, 1.0f / 2147483648.0f, 0.0f, out); break;
    case AV_SAMPLE_FMT_S64: {
        const int64_t* data = reinterpret_cast<const int64_t*>(plane) + first;
        for (int i = 0; i < count; ++i) out[i] = static_cast<float>(static_cast<double>(data[static_cast<size_t>(i) * step]) / 9223372036854775808.0);
        break;
    }
    case AV_SAMPLE_FMT_FLT: convertPlane<float>(plane, first, step, count, 1.0f, 0.0f, out); break;
    case AV_SAMPLE_FMT_DBL: {
        const double* data = reinterpret_cast<const double*>(plane) + first;
        for (int i = 0; i < count; ++i) out[i] = static_cast<float>(data[static_cast<size_t>(i) * step]);
        break;
    }
    default: std::fill(out, out + count, 0.0f); break;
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

    // Copies frames [from, from + count) of the decoded frame into `out` (one pointer per channel).
    void copyFrame(int from, int count, float* const* out) const {
        auto fmt = static_cast<AVSampleFormat>(frame->format);
        for (int c = 0; c < processing.channelCount; ++c) {
            if (fmt == AV_SAMPLE_FMT_FLTP) {
                std::memcpy(out[c], reinterpret_cast<const float*>(frame->extended_data[c]) + from, sizeof(float) * static_cast<size_t>(count));
            } else {
                channelAsFloat(frame, fmt, c, processing.channelCount, from, count, out[c]);
            }
        }
    }

    // Decodes the next frame into `frame`; false at the end of the stream.
    bool decodeFrame() {
        while (!decoderDone) {
            av_frame_unref(frame);
            int status = avcodec_receive_frame(codec, frame);
            if (status == 0) {
                int frameChannels = frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : processing.channelCount;
                if (frameChannels != processing.channelCount) throw AudioError("The channel count changed within the audio stream");
                if (frame->nb_samples <= 0) continue;
                return true;
            }
            if (status == AVERROR_EOF) {
                decoderDone = true;
                return false;
            }
            if (status != AVERROR(EAGAIN)) throw AudioError(describeStatus("Unable to decode audio", status), status);
            if (demuxerDone) {
                decoderDone = true;
                return false;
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
        return false;
    }
};

AudioFileReader::AudioFileReader(const std::filesystem::path& path) : state_(std::make_unique<State>()) {
    quietLibraryLog();
    auto& s = *state_;
    std::string name = path.string();
    // Always the local file of that name, never a protocol the name happens to spell ("pipe:1",
    // "http://..."), and nothing the file itself refers to beyond local files.
    std::string url = "file:" + name;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int status = avformat_open_input(&s.format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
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

std::string AudioFileReader::codecName() const { return state_->codec->codec ? state_->codec->codec->name : ""; }

void AudioFileReader::read(AudioBuffer& buffer, uint32_t frames) {
    auto& s = *state_;
    if (buffer.format() != s.processing) throw AudioError("The buffer is not in the file's processing format");
    frames = std::min(frames, buffer.frameCapacity());
    if (s.stopAtLength) frames = static_cast<uint32_t>(std::clamp<int64_t>(s.length - s.position, 0, frames));
    const int channels = s.processing.channelCount;
    std::vector<float*> out(static_cast<size_t>(channels));
    uint32_t filled = 0;
    // Leftovers of the last decoded frame first, then frames decoded straight into the buffer; only the
    // part of a frame that does not fit is kept back.
    size_t leftover = std::min<size_t>(s.pendingFrames(), frames);
    // With nothing pending the vectors may own no storage; memcpy must not see their null data.
    for (int c = 0; leftover > 0 && c < channels; ++c) {
        std::memcpy(buffer.floatChannelData(c), s.pending[static_cast<size_t>(c)].data() + s.pendingStart, sizeof(float) * leftover);
    }
    s.pendingStart += leftover;
    filled += static_cast<uint32_t>(leftover);
    while (filled < frames && s.decodeFrame()) {
        const int available = s.frame->nb_samples;
        const int direct = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(available), frames - filled));
        for (int c = 0; c < channels; ++c) out[static_cast<size_t>(c)] = buffer.floatChannelData(c) + filled;
        s.copyFrame(0, direct, out.data());
        filled += static_cast<uint32_t>(direct);
        if (direct < available) {
            for (int c = 0; c < channels; ++c) {
                s.pending[static_cast<size_t>(c)].resize(static_cast<size_t>(available - direct));
                out[static_cast<size_t>(c)] = s.pending[static_cast<size_t>(c)].data();
            }
            s.pendingStart = 0;
            s.copyFrame(direct, available - direct, out.data());
        }
    }
    buffer.setFrameLength(filled);
    s.position += filled;
}

} // namespace quill::audio
