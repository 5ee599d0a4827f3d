#include "Brooksound/Diarization/OfflineDiarizationRecords.hpp"

#include <set>

namespace brooksound {

TimedEmbedding TimedEmbedding::fromMask(int64_t chunkIndex, int64_t speakerIndex, std::vector<float> frameWeights,
                                        double chunkOffsetSeconds, double frameDuration, std::vector<float> embedding256,
                                        std::vector<double> rho128) {
    TimedEmbedding e;
    e.chunkIndex = chunkIndex;
    e.speakerIndex = speakerIndex;
    int64_t first = -1, last = -1;
    for (size_t f = 0; f < frameWeights.size(); ++f) {
        if (frameWeights[f] > 0.001f) {
            if (first < 0) first = int64_t(f);
            last = int64_t(f);
        }
    }
    e.startFrame = first < 0 ? 0 : first;
    e.endFrame = first < 0 ? e.startFrame : last;
    e.startTime = chunkOffsetSeconds + frameDuration * double(e.startFrame);
    e.endTime = chunkOffsetSeconds + frameDuration * double(e.endFrame + 1);
    e.frameWeights = std::move(frameWeights);
    e.embedding256 = std::move(embedding256);
    e.rho128 = std::move(rho128);
    return e;
}

int64_t VBxOutput::effectiveClusterCount() const {
    std::set<size_t> winners;
    for (const auto& row : gamma) {
        if (row.empty()) continue;
        size_t best = 0;
        for (size_t j = 1; j < row.size(); ++j)
            if (row[j] > row[best]) best = j;
        winners.insert(best);
    }
    if (!winners.empty()) return int64_t(winners.size());
    return weightedClusterCount();
}

int64_t VBxOutput::weightedClusterCount() const {
    if (pi.empty()) return numClusters;
    int64_t count = 0;
    for (double w : pi)
        if (w > minimumClusterWeight) ++count;
    return count;
}

std::string speakerLabel(int64_t clusterIndex) {
    // label + 1 without overflow: the largest label becomes 2^63.
    if (clusterIndex == INT64_MAX) return "S9223372036854775808";
    return "S" + std::to_string(clusterIndex + 1);
}

std::vector<ChunkEmbedding> makeLabelledChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                        const std::vector<int64_t>& labels) {
    const size_t count = std::min(timedEmbeddings.size(), labels.size());
    std::vector<ChunkEmbedding> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const auto& e = timedEmbeddings[i];
        out.push_back({speakerLabel(labels[i]), e.chunkIndex, e.speakerIndex, e.startTime, e.endTime, e.embedding256,
                       e.rho128});
    }
    return out;
}

} // namespace brooksound
