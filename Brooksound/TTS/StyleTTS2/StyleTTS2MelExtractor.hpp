#pragma once
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Audio/FourierTransform.hpp"

// Reference recording (mono, 24 kHz) to the normalized log-mel spectrogram the StyleTTS2 reference encoder takes:
// centred STFT with reflection padding, periodic Hann window, power spectrum, HTK mel filterbank without area
// normalization, natural log with a floor, fixed mean/deviation. Output is mel-major: band m, frame t at
// m * frames + t.
namespace brooksound {

class StyleTTS2MelExtractor {
public:
    StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int sampleRate, float mean, float std,
                          float logEps);
    // The engine's values: 2048, 1200, 300, 80, 16000 Hz filterbank, -4, 4, 1e-5.
    StyleTTS2MelExtractor();

    std::pair<std::vector<float>, int> extract(const std::vector<float>& samples) const;

    static std::vector<float> reflectPad(const std::vector<float>& samples, int pad);

    const int nFFT;
    const int winLength;
    const int hopLength;
    const int nMels;
    const float mean;
    const float std;
    const float logEps;
    const int nFreqBins;
    std::vector<float> window;
    std::vector<float> melFilterbankFlat;  // nMels rows of nFreqBins weights

private:
    std::optional<quill::audio::ForwardDFT> dft_;
    // Each band's non-zero bins [first, last): the dot products skip the zero weights (same sums).
    std::vector<std::pair<int, int>> bandBins_;
};

} // namespace brooksound
