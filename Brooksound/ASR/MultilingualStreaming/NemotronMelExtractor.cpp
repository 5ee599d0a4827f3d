#include "Brooksound/ASR/MultilingualStreaming/NemotronMelExtractor.hpp"

#include <algorithm>
#include <cmath>

namespace brooksound {

NemotronMelExtractor::NemotronMelExtractor(int64_t nMels)
    : mel_(std::make_shared<AudioMelSpectrogram>(16000, nMels, 512, 160, 400, 1,
                                                 AudioMelSpectrogram::LogFloorMode::additive, false, 0.97f,
                                                 std::ldexp(1.0f, -24))),
      nMels_(nMels) {}

quill::ml::MLMultiArrayPtr NemotronMelExtractor::extract(std::span<const float> audio) {
    auto flat = mel_->computeFlat(audio, AudioMelSpectrogram::PaddingMode::center, std::nullopt, 0.0f);
    // Empty audio: one frame of zeros.
    const int64_t T = std::max<int64_t>(flat.frameCount, 1);
    auto out = quill::ml::MLMultiArray::make({1, nMels_, T}, quill::ml::MLMultiArrayDataType::float32);
    float* dst = out->data<float>();
    if (flat.frameCount >= 1)
        for (int64_t t = 0; t < T; ++t)
            for (int64_t m = 0; m < nMels_; ++m) dst[m * T + t] = flat.features[size_t(t * nMels_ + m)];
    return out;
}

}  // namespace brooksound
