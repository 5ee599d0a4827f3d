#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace quill::testing {

// A short two-speaker recording for the diarization tests: espeak-ng speaks fixed sentences with a low
// male voice ("A") and a high female voice ("B"), joined A, B, A with 0.5 s gaps (about 8 s, 16 kHz
// mono). Every part starts and ends on a whole 10 ms frame, so reference times are exact frame counts.
struct TwoVoiceSpeech {
    struct Segment {
        std::string label;
        double start = 0;
        double end = 0;
    };

    static constexpr int sampleRate = 16000;

    std::vector<float> samples;
    std::vector<Segment> segments;  // the reference: who speaks when, from the measured lengths

    // Renders into workFolder (which must exist). Throws std::runtime_error when espeak-ng fails or is missing.
    static TwoVoiceSpeech render(const std::filesystem::path& workFolder);

    // 16-bit PCM WAV at 16 kHz.
    void writeWav(const std::filesystem::path& path) const;
};

} // namespace quill::testing
