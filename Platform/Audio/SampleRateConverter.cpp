#include "Platform/Audio/SampleRateConverter.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <soxr.h>

#include "Platform/Audio/AudioFormat.hpp"

namespace quill::audio {
namespace {

soxr_quality_spec_t qualitySpec(ResamplerQuality quality) {
    switch (quality) {
    case ResamplerQuality::mastering: return soxr_quality_spec(SOXR_VHQ, 0);
    case ResamplerQuality::medium: return soxr_quality_spec(SOXR_MQ, 0);
    case ResamplerQuality::standard: break;
    }
    return soxr_quality_spec(SOXR_HQ, 0);
}

void checkRates(double inputRate, double outputRate) {
    if (!(std::isfinite(inputRate) && inputRate > 0 && std::isfinite(outputRate) && outputRate > 0)) {
        throw AudioError("Invalid sample rates for conversion");
    }
}

} // namespace

struct StreamingResampler::Handle {
    soxr_t soxr = nullptr;
    ~Handle() { soxr_delete(soxr); }
};

std::vector<float> resampleMono(const float* input, size_t count, double inputRate, double outputRate,
                                ResamplerQuality quality) {
    StreamingResampler resampler(inputRate, outputRate, quality);
    std::vector<float> output;
    output.reserve(static_cast<size_t>(std::ceil(static_cast<double>(count) * outputRate / inputRate)) + 16);
    resampler.process(input, count, output);
    resampler.flush(output);
    return output;
}

StreamingResampler::StreamingResampler(double inputRate, double outputRate, ResamplerQuality quality)
    : handle_(std::make_unique<Handle>()), inputRate_(inputRate), outputRate_(outputRate), scratch_(16384) {
    checkRates(inputRate, outputRate);
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = qualitySpec(quality);
    // One channel gains nothing from the library's worker threads.
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    handle_->soxr = soxr_create(inputRate, outputRate, 1, &error, &io, &q, &runtime);
    if (error || !handle_->soxr) throw AudioError(std::string("Unable to create the resampler: ") + (error ? error : "unknown"));
}

StreamingResampler::~StreamingResampler() = default;

// Large inputs go to the library in pieces: its working set then stays in cache, which is several
// times faster than one call over the whole signal. The result is the same.
constexpr size_t kPieceFrames = 8192;

void StreamingResampler::process(const float* input, size_t count, std::vector<float>& output) {
    for (size_t done = 0; done < count; done += kPieceFrames) run(input + done, std::min(kPieceFrames, count - done), output);
}

void StreamingResampler::run(const float* input, size_t count, std::vector<float>& output) {
    // input == nullptr tells the library that the input has ended. Output goes through a small reused
    // buffer, so the caller's array grows only by what was produced.
    size_t remaining = count;
    const float* in = input;
    for (;;) {
        size_t consumed = 0, produced = 0;
        soxr_error_t error = soxr_process(handle_->soxr, in, in ? remaining : 0, &consumed, scratch_.data(), scratch_.size(), &produced);
        if (error) throw AudioError(std::string("Resampling failed: ") + error);
        output.insert(output.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(produced));
        if (in) {
            in += consumed;
            remaining -= consumed;
            if (remaining == 0 && produced < scratch_.size()) return;
        } else if (produced == 0) {
            return;
        }
    }
}

void StreamingResampler::flush(std::vector<float>& output) { run(nullptr, 0, output); }

} // namespace quill::audio
