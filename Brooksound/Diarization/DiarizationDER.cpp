#include "Brooksound/Diarization/DiarizationDER.hpp"

#include <cmath>
#include <unordered_map>

#include "Brooksound/Audio/DecimalText.hpp"
#include "Brooksound/Diarization/OptimalAssignment.hpp"

namespace brooksound {
namespace {

constexpr double kMaxFrames = 2147483648.0;  // 2^31

struct Speakers {
    std::vector<std::string> labels;
    std::vector<size_t> indexOfSegment;
};

Speakers indexSpeakers(const std::vector<DERSpeakerSegment>& segments) {
    Speakers s;
    std::unordered_map<std::string, size_t> seen;
    for (const auto& segment : segments) {
        auto [it, inserted] = seen.try_emplace(segment.speaker, s.labels.size());
        if (inserted) s.labels.push_back(segment.speaker);
        s.indexOfSegment.push_back(it->second);
    }
    return s;
}

// Frame index of a time, placed on the nearest frame boundary (halves going down), clamped to [0, frames].
int64_t boundaryFrame(double time, double frameStep, int64_t frames) {
    const double f = std::ceil(time / frameStep - 0.5);
    if (!(f > 0)) return 0;
    return f >= double(frames) ? frames : int64_t(f);
}

std::vector<char> activity(const std::vector<DERSpeakerSegment>& segments, const Speakers& speakers, int64_t frames,
                           double frameStep) {
    const size_t count = speakers.labels.size();
    std::vector<char> grid(size_t(frames) * count, 0);
    for (size_t i = 0; i < segments.size(); ++i) {
        const auto& s = segments[i];
        if (!(s.start < s.end)) continue;
        const int64_t from = boundaryFrame(s.start, frameStep, frames);
        const int64_t to = boundaryFrame(s.end, frameStep, frames);
        for (int64_t f = from; f < to; ++f) grid[size_t(f) * count + speakers.indexOfSegment[i]] = 1;
    }
    return grid;
}

void checkArguments(const std::vector<DERSpeakerSegment>& reference, const std::vector<DERSpeakerSegment>& hypothesis,
                    double frameStep, double collar) {
    if (!(frameStep > 0) || !std::isfinite(frameStep))
        throw DiarizationDERError("DER frame step must be a positive finite number of seconds, got " +
                                  shortestDecimal(frameStep));
    if (!(collar >= 0) || !std::isfinite(collar))
        throw DiarizationDERError("DER collar must be 0 or more seconds, got " + shortestDecimal(collar));
    for (const auto* list : {&reference, &hypothesis})
        for (const auto& s : *list)
            if (!std::isfinite(s.start) || !std::isfinite(s.end))
                throw DiarizationDERError("DER segment of speaker \"" + s.speaker + "\" has a non-finite time (" +
                                          shortestDecimal(s.start) + " to " + shortestDecimal(s.end) + ")");
}

} // namespace

std::vector<bool> DiarizationDER::scoredFrameMask(const std::vector<DERSpeakerSegment>& reference, int64_t frameCount,
                                                  double frameStep, double collar) {
    std::vector<bool> scored(size_t(std::max<int64_t>(frameCount, 0)), true);
    if (collar == 0) return scored;
    const double half = collar / 2;
    for (const auto& s : reference) {
        if (!(s.start < s.end)) continue;
        for (double b : {s.start, s.end}) {
            const double lo = std::floor((b - half) / frameStep);
            const double hi = std::ceil((b + half) / frameStep);
            const int64_t from = lo > 0 ? (lo >= double(frameCount) ? frameCount : int64_t(lo)) : 0;
            const int64_t to = hi > 0 ? (hi >= double(frameCount) ? frameCount : int64_t(hi)) : 0;
            for (int64_t f = from; f < to; ++f) scored[size_t(f)] = false;
        }
    }
    return scored;
}

DERResult DiarizationDER::compute(const std::vector<DERSpeakerSegment>& reference,
                                  const std::vector<DERSpeakerSegment>& hypothesis, double frameStep, double collar) {
    checkArguments(reference, hypothesis, frameStep, collar);
    const Speakers ref = indexSpeakers(reference);
    const Speakers hyp = indexSpeakers(hypothesis);
    double last = 0;
    for (const auto* list : {&reference, &hypothesis})
        for (const auto& s : *list) last = std::max(last, s.end);
    const double frameCountValue = std::ceil(last / frameStep) + 1;
    if (!(frameCountValue <= kMaxFrames))
        throw DiarizationDERError("DER grid of " + shortestDecimal(frameCountValue) + " frames exceeds 2^31 (last time " +
                                  shortestDecimal(last) + " s at a step of " + shortestDecimal(frameStep) + " s)");
    const auto frames = int64_t(frameCountValue);
    if (ref.labels.empty() && hyp.labels.empty()) return {};

    const size_t R = ref.labels.size(), H = hyp.labels.size();
    const auto refGrid = activity(reference, ref, frames, frameStep);
    const auto hypGrid = activity(hypothesis, hyp, frames, frameStep);

    std::vector<int64_t> overlap(H * R, 0);
    int64_t largest = 0;
    for (int64_t f = 0; f < frames; ++f) {
        const char* rf = refGrid.data() + size_t(f) * R;
        const char* hf = hypGrid.data() + size_t(f) * H;
        for (size_t h = 0; h < H; ++h) {
            if (!hf[h]) continue;
            for (size_t r = 0; r < R; ++r)
                if (rf[r]) ++overlap[h * R + r];
        }
    }
    for (int64_t o : overlap) largest = std::max(largest, o);
    const size_t n = std::max(H, R);
    std::vector<int64_t> costs(n * n, largest);
    for (size_t h = 0; h < H; ++h)
        for (size_t r = 0; r < R; ++r) costs[h * n + r] = largest - overlap[h * R + r];
    const auto solved = OptimalAssignment::solve(costs, int64_t(n));
    std::vector<int64_t> mappedTo(H, -1);
    for (size_t h = 0; h < H; ++h) {
        const int64_t r = solved[h];
        if (r >= 0 && size_t(r) < R && overlap[h * R + size_t(r)] > 0) mappedTo[h] = r;
    }

    const auto scored = scoredFrameMask(reference, frames, frameStep, collar);
    int64_t missed = 0, falseAlarm = 0, confused = 0, referenceFrames = 0;
    for (int64_t f = 0; f < frames; ++f) {
        if (!scored[size_t(f)]) continue;
        const char* rf = refGrid.data() + size_t(f) * R;
        const char* hf = hypGrid.data() + size_t(f) * H;
        int64_t l = 0, k = 0, correct = 0;
        for (size_t r = 0; r < R; ++r) l += rf[r];
        for (size_t h = 0; h < H; ++h) {
            if (!hf[h]) continue;
            ++k;
            if (mappedTo[h] >= 0 && rf[size_t(mappedTo[h])]) ++correct;
        }
        missed += std::max<int64_t>(0, l - k);
        falseAlarm += std::max<int64_t>(0, k - l);
        confused += std::min(k, l) - correct;
        referenceFrames += l;
    }
    DERResult result;
    result.miss = double(missed) * frameStep;
    result.falseAlarm = double(falseAlarm) * frameStep;
    result.confusion = double(confused) * frameStep;
    result.totalRefSpeech = double(referenceFrames) * frameStep;
    result.der = result.totalRefSpeech > 0 ? (result.confusion + result.falseAlarm + result.miss) / result.totalRefSpeech : 0;
    for (size_t h = 0; h < H; ++h)
        if (mappedTo[h] >= 0) result.mapping[hyp.labels[h]] = ref.labels[size_t(mappedTo[h])];
    return result;
}

} // namespace brooksound
