#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brooksound/Diarization/DiarizationResults.hpp"
#include "Brooksound/Diarization/OfflineDiarizationRecords.hpp"
#include "Brooksound/Diarization/OfflineDiarizerConfig.hpp"
#include "Brooksound/Shared/AppLogger.hpp"

namespace brooksound {

// Turns window-level segmentation and per-window cluster assignments into the final speaker timeline:
// votes on one global frame grid, a per-frame speaker count, runs of frames as segments, gap merging,
// duration filtering and optionally non-overlapping segments.
struct OfflineReconstruction {
    // Embeds a span (start, end seconds) in the space of the centroids; nothing when it cannot.
    using ReembedSpan = std::function<std::optional<std::vector<float>>(double, double)>;

    OfflineDiarizerConfig config;
    AppLogger logger{"OfflineReconstruction"};

    struct Accumulator {
        double start = 0;
        double end = 0;
        double scoreSum = 0;
        int64_t frameCount = 0;
    };

    // Segments sorted by start time. chunkAssignments[window][local speaker] is a cluster index, or a
    // negative value for none. Never throws.
    std::vector<TimedSpeakerSegment> reconstruct(const SegmentationOutput& segmentation,
                                                 const std::vector<std::vector<int64_t>>& chunkAssignments,
                                                 const std::vector<std::vector<double>>& centroids,
                                                 const ReembedSpan& reembedSpan = {}) const;

    // Mean embedding per speaker id.
    std::map<std::string, std::vector<float>> speakerEmbeddings(const std::vector<TimedSpeakerSegment>& segments) const;

    std::vector<TimedSpeakerSegment> mergeGaps(std::vector<TimedSpeakerSegment> segments, double threshold) const;
    std::vector<TimedSpeakerSegment> postProcess(std::vector<TimedSpeakerSegment> segments) const;
    std::vector<TimedSpeakerSegment> makeExclusive(const std::vector<TimedSpeakerSegment>& segments) const;

    // Maximal runs [a, b) of frames expecting one speaker without any vote, at least minimumSeconds long.
    static std::vector<std::pair<int64_t, int64_t>> zeroVoteRuns(const std::vector<int64_t>& expectedCount,
                                                                 const std::vector<std::vector<double>>& votes,
                                                                 double frameDuration, double minimumSeconds);
    // The first most similar centroid and every similarity; nothing for an empty or non-finite vector, a
    // length mismatch or a non-finite similarity.
    static std::optional<std::pair<int64_t, std::vector<double>>> bestCosineMatch(
        const std::vector<double>& vector, const std::vector<std::vector<double>>& centroids);
};

} // namespace brooksound
