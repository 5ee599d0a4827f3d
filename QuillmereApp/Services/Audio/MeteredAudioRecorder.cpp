#include "QuillmereApp/Services/Audio/MeteredAudioRecorder.hpp"

#include <algorithm>
#include <cmath>

#include "QuillmereApp/Services/Audio/AudioFileUtilities.hpp"

namespace quillmere {

namespace {
constexpr int kRate = 16000;
constexpr double kSilenceDecibels = -160;
} // namespace

double normalizedMeterLevel(double averagePowerDecibels) {
    return std::clamp((averagePowerDecibels + 50.0) / 50.0, 0.0, 1.0);
}

MeteredAudioRecorder::MeteredAudioRecorder(std::shared_ptr<quill::sound::SoundServer> server, const std::filesystem::path& file,
                                           std::optional<std::string> source)
    : file_(file) {
    createPrivateAudioFile(file);
    try {
        writer_.emplace(file, quill::audio::AudioFileSettings{audioContainerForExtension(file), "pcm_s16le", kRate, 1, 0});
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        throw;
    }
    quill::sound::RecordStreamSpec spec{quill::sound::SampleEncoding::int16, kRate, 1, std::move(source), 20};
    auto onData = [this](const void* data, uint32_t frames) { append(static_cast<const int16_t*>(data), frames); };
    stream_ = std::make_unique<quill::sound::RecordStream>(std::move(server), spec, onData);
}

MeteredAudioRecorder::~MeteredAudioRecorder() { stop(); }

bool MeteredAudioRecorder::record() { return stream_->start(); }

void MeteredAudioRecorder::append(const int16_t* samples, uint32_t frames) {
    std::lock_guard lock(mutex_);
    if (!writer_) return;
    if (!block_ || block_->frameCapacity() < frames) {
        block_ = quill::audio::AudioBuffer::make({double(kRate), 1, quill::audio::SampleFormat::int16, true}, frames);
        if (!block_) return;
    }
    std::copy(samples, samples + frames, block_->planeAs<int16_t>(0));
    block_->setFrameLength(frames);
    try {
        writer_->write(*block_);
    } catch (const quill::audio::AudioError&) {
        // A full disk ends the file where it is; the stop still completes it.
    }
    for (uint32_t i = 0; i < frames; ++i) {
        const double v = double(samples[i]) / 32768.0;
        sumOfSquares_ += v * v;
    }
    sampleCount_ += frames;
}

void MeteredAudioRecorder::stop() {
    if (stream_) stream_->stop();
    std::lock_guard lock(mutex_);
    if (!writer_) return;
    try {
        writer_->finish();
    } catch (const quill::audio::AudioError&) {
    }
    writer_.reset();
}

double MeteredAudioRecorder::averagePowerDecibels() {
    std::lock_guard lock(mutex_);
    if (sampleCount_ > 0) {
        const double rms = std::sqrt(sumOfSquares_ / double(sampleCount_));
        lastPower_ = rms > 0 ? std::max(20.0 * std::log10(rms), kSilenceDecibels) : kSilenceDecibels;
        sumOfSquares_ = 0;
        sampleCount_ = 0;
    }
    return lastPower_;
}

} // namespace quillmere
