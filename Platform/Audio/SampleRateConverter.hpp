#pragma once
#include <cstddef>
#include <memory>
#include <vector>

namespace quill::audio {

// Filter quality of the band-limited resampler (libsoxr): `standard` is its high-quality setting,
// `mastering` its very-high one (steepest filter, widest passband), `medium` its cheaper medium one.
enum class ResamplerQuality { standard, mastering, medium };

// Rate conversion of mono 32-bit float audio in one call. The output is aligned with the input (the
// filter delay is removed) and holds about input count × outputRate / inputRate samples.
// Throws AudioError when the rates are not positive or the library fails.
std::vector<float> resampleMono(const float* input, size_t count, double inputRate, double outputRate,
                                ResamplerQuality quality);

// Rate conversion of a mono stream handed over in pieces.
class StreamingResampler {
public:
    StreamingResampler(double inputRate, double outputRate, ResamplerQuality quality);
    ~StreamingResampler();
    StreamingResampler(const StreamingResampler&) = delete;
    StreamingResampler& operator=(const StreamingResampler&) = delete;

    // Appends the output produced so far for `count` more input samples to `output`.
    void process(const float* input, size_t count, std::vector<float>& output);
    // Appends the remaining output once the input has ended.
    void flush(std::vector<float>& output);

    double inputRate() const { return inputRate_; }
    double outputRate() const { return outputRate_; }

private:
    void run(const float* input, size_t count, std::vector<float>& output);
    struct Handle;
    std::unique_ptr<Handle> handle_;
    double inputRate_;
    double outputRate_;
    std::vector<float> scratch_;
};

} // namespace quill::audio
