#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "Brooksound/Audio/AudioMelSpectrogram.hpp"
#include "Platform/MLRuntime/MLMultiArray.hpp"

namespace brooksound {

// Log-mel features of one chunk as the streaming encoder takes them: float32 [1, nMels, T], T =
// floor((n + 112) / 160) + 1, centre padding, pre-emphasis from 0, no normalization. Each extractor owns
// its spectrogram (scratch buffers), so one extractor must not run two calls at once.
class NemotronMelExtractor {
public:
    explicit NemotronMelExtractor(int64_t nMels);

    quill::ml::MLMultiArrayPtr extract(std::span<const float> audio);

    int64_t nMels() const { return nMels_; }
    int64_t hopLength() const { return 160; }

private:
    std::shared_ptr<AudioMelSpectrogram> mel_;
    int64_t nMels_;
};

}  // namespace brooksound
