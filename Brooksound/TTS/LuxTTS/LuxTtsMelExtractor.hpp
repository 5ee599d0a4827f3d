#pragma once
#include <optional>
#include <vector>

#include "Platform/Audio/FourierTransform.hpp"

// Prompt clip (mono, 24 kHz) to the log-mel frames that condition the LuxTTS decoder: 100 HTK mel channels
// every 256 samples from 1024-point magnitude spectra of a periodic Hann window over a reflect-padded signal,
// natural log floored at 1e-7. The window and the filterbank are computed once per process.
namespace brooksound {

class LuxTtsMelExtractor {
public:
    LuxTtsMelExtractor();

    // One 100-value frame per hop; nothing for fewer than 128 samples. Calls may run side by side.
    std::vector<std::vector<float>> extract(const std::vector<float>& samples) const;
    static int frameCount(int sampleCount) { return sampleCount < 0 ? 0 : (sampleCount + 128) / 256; }

    static std::vector<float> hannWindow(int length);
    static std::vector<float> melFilterbank(int nFFT, int nMels, int sampleRate);

    const int nFFT = 1024;
    const int hop = 256;
    const int nMels = 100;
    const int sampleRate = 24000;
    const std::vector<float>& hannWindowValues;    // nFFT values, shared
    const std::vector<float>& melFilterbankFlat;   // nMels rows of nFFT / 2 + 1 weights, shared

private:
    std::optional<quill::audio::ForwardDFT> dft_;
};

} // namespace brooksound
