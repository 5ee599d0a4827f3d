#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace brooksound {

struct DERSpeakerSegment {
    std::string speaker;
    double start = 0;
    double end = 0;

    friend bool operator==(const DERSpeakerSegment&, const DERSpeakerSegment&) = default;
};

struct DERResult {
    double der = 0;
    double confusion = 0;
    double falseAlarm = 0;
    double miss = 0;
    double totalRefSpeech = 0;
    std::map<std::string, std::string> mapping;  // hypothesis label → reference label
};

// Arguments the error rate cannot be computed for (frame step, collar, non-finite times, grid size).
class DiarizationDERError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Diarization error rate of a hypothesis against a reference on a uniform frame grid, with an
// optimal one-to-one speaker mapping and an optional collar around reference boundaries.
struct DiarizationDER {
    // Throws DiarizationDERError for a frame step not above 0, a collar below 0 (or NaN), a non-finite
    // time, or a grid of more than 2^31 frames.
    static DERResult compute(const std::vector<DERSpeakerSegment>& reference,
                             const std::vector<DERSpeakerSegment>& hypothesis, double frameStep, double collar);

    // The frames that count: all without a collar, else all but those near a reference boundary.
    static std::vector<bool> scoredFrameMask(const std::vector<DERSpeakerSegment>& reference, int64_t frameCount,
                                             double frameStep, double collar);
};

} // namespace brooksound

template <>
struct std::hash<brooksound::DERSpeakerSegment> {
    size_t operator()(const brooksound::DERSpeakerSegment& s) const noexcept {
        size_t h = std::hash<std::string>{}(s.speaker);
        h ^= std::hash<double>{}(s.start) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<double>{}(s.end) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};
