#include "Platform/Audio/SampleRateConverter.hpp"

#include <cmath>
#include <string>

#include <soxr.h>

#include "Platform/Audio/AudioFormat.hpp"

namespace quill::audio {
namespace {

soxr_quality_spec_t qualitySpec(ResamplerQuality quality) {
    return soxr_quality_spec(quality == ResamplerQuality::mastering ? SOXR_VHQ : SOXR_HQ, 0);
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
    : handle_(std::make_unique<Handle>()), inputRate_(inputRate), outputRate_(outputRate) {
    checkRates(inputRate, outputRate);
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = qualitySpec(quality);
    handle_->soxr = soxr_create(inputRate, outputRate, 1, &error, &io, &q, nullptr);
    if (error || !handle_->soxr) throw AudioError(std::string("Unable to create the resampler: ") + (error ? error : "unknown"));
}

StreamingResampler::~StreamingResampler() = default;

void StreamingResampler::run(const float* input, size_t count, std::vector<float>& output) {
    // input == nullptr tells the library that the input has ended.
    size_t remaining = count;
    const float* in = input;
    for (;;) {
        size_t room = static_cast<size_t>(std::ceil(static_cast<double>(remaining) * outputRate_ / inputRate_)) + 4096;
        size_t base = output.size();
        output.resize(base + room);
        size_t consumed = 0, produced = 0;
        soxr_error_t error = soxr_process(handle_->soxr, in, in ? remaining : 0, &consumed, output.data() + base, room, &produced);
        output.resize(base + produced);
        if (error) throw AudioError(std::string("Resampling failed: ") + error);
        if (in) {
            in += consumed;
            remaining -= consumed;
            if (remaining == 0 && produced < room) return;
        } else if (produced == 0) {
            return;
        }
    }
}

void StreamingResampler::process(const float* input, size_t count, std::vector<float>& output) {
    if (count == 0) return;
    run(input, count, output);
}

void StreamingResampler::flush(std::vector<float>& output) { run(nullptr, 0, output); }

} // namespace quill::audio
