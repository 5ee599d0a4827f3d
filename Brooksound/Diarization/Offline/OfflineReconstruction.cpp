#include "Brooksound/Diarization/Offline/OfflineReconstruction.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "Brooksound/Audio/DecimalText.hpp"
#include "Brooksound/Diarization/DiarizerModelFiles.hpp"

namespace brooksound {

namespace {
std::vector<float> toFloats(const std::vector<double>& v) { return std::vector<float>(v.begin(), v.end()); }

void sortByStart(std::vector<TimedSpeakerSegment>& segments) {
    std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
}
} // namespace

std::vector<TimedSpeakerSegment> OfflineReconstruction::reconstruct(const SegmentationOutput& seg,
                                                                    const std::vector<std::vector<int64_t>>& chunkAssignments,
                                                                    const std::vector<std::vector<double>>& centroids,
                                                                    const ReembedSpan& reembedSpan) const {
    const double fd = seg.frameDuration;
    if (seg.numChunks <= 0 || seg.numFrames <= 0 || !(fd > 0)) return {};
    auto startOf = [&](int64_t k) {
        return size_t(k) < seg.chunkOffsets.size() ? seg.chunkOffsets[size_t(k)]
                                                   : config.segmentation.windowDurationSeconds * double(k);
    };
    double total = 0;
    for (int64_t k = 0; k < seg.numChunks; ++k) total = std::max(total, startOf(k) + double(seg.numFrames) * fd);
    const double frameQuotient = std::ceil(total / fd);
    // The grid is allocated whole; a quotient that is not finite or far beyond any recording is refused.
    if (!std::isfinite(frameQuotient) || frameQuotient > double(int64_t(1) << 40)) {
        logger.error("Reconstruction refused: " + shortestDecimal(total) + "s of audio at a frame duration of " +
                     shortestDecimal(fd) + "s gives no usable frame grid");
        return {};
    }
    const int64_t G = std::max<int64_t>(1, int64_t(frameQuotient));
    const int64_t K = std::max<int64_t>(1, int64_t(centroids.size()));

    std::vector<std::vector<double>> votes(static_cast<size_t>(G), std::vector<double>(size_t(K), 0.0));
    std::vector<std::vector<double>> voteCounts(static_cast<size_t>(G), std::vector<double>(size_t(K), 0.0));
    std::vector<double> speakerSum(static_cast<size_t>(G), 0.0), coverage(size_t(G), 0.0);

    for (int64_t k = 0; k < seg.numChunks; ++k) {
        if (size_t(k) >= seg.speakerWeights.size() || seg.speakerWeights[size_t(k)].empty()) continue;
        const auto& frames = seg.speakerWeights[size_t(k)];
        const std::vector<int64_t> fallback(static_cast<size_t>(std::max<int64_t>(0, seg.numSpeakers)), -2);
        const auto& a = size_t(k) < chunkAssignments.size() ? chunkAssignments[size_t(k)] : fallback;
        const double start = startOf(k);
        for (size_t m = 0; m < frames.size(); ++m) {
            const double position = std::round((start + fd * double(m)) / fd);
            const int64_t g = !(position > 0) ? 0 : position >= double(G - 1) ? G - 1 : int64_t(position);
            std::vector<double> perCluster(static_cast<size_t>(K), 0.0);
            const auto& w = frames[m];
            const size_t speakers = std::min(a.size(), w.size());
            for (size_t s = 0; s < speakers; ++s) {
                const int64_t c = a[s];
                if (c >= 0 && c < K) perCluster[size_t(c)] = std::max(perCluster[size_t(c)], double(w[s]));
            }
            double sum = 0;
            for (float v : w) sum += double(v);
            speakerSum[size_t(g)] += sum;
            coverage[size_t(g)] += 1;
            for (int64_t c = 0; c < K; ++c) {
                if (perCluster[size_t(c)] > 0) {
                    votes[size_t(g)][size_t(c)] += perCluster[size_t(c)];
                    voteCounts[size_t(g)][size_t(c)] += 1;
                }
            }
        }
    }

    std::vector<std::vector<double>> averaged(static_cast<size_t>(G), std::vector<double>(size_t(K), 0.0));
    for (int64_t g = 0; g < G; ++g)
        for (int64_t c = 0; c < K; ++c)
            if (voteCounts[size_t(g)][size_t(c)] != 0)
                averaged[size_t(g)][size_t(c)] = votes[size_t(g)][size_t(c)] / voteCounts[size_t(g)][size_t(c)];

    // Half-to-even rounding of the mean speaker activity (the default floating-point rounding mode).
    const int64_t countCap = std::min(seg.numSpeakers, K);
    std::vector<int64_t> expected(static_cast<size_t>(G), 0);
    std::map<int64_t, int64_t> histogram;
    for (int64_t g = 0; g < G; ++g) {
        if (!(coverage[size_t(g)] > 0)) continue;
        const double mean = std::nearbyint(speakerSum[size_t(g)] / coverage[size_t(g)]);
        const double clamped = std::max(0.0, std::isfinite(mean) ? mean : 0.0);
        expected[size_t(g)] = std::min(countCap, int64_t(std::min(clamped, double(countCap))));
        ++histogram[expected[size_t(g)]];
    }
    if (!histogram.empty()) {
        std::string line = "Speaker-count histogram ";
        bool first = true;
        for (const auto& [count, frames] : histogram) {
            line += (first ? "" : ", ") + std::to_string(count) + ":" + std::to_string(frames);
            first = false;
        }
        logger.debug(line);
    }

    std::vector<std::vector<int64_t>> active(static_cast<size_t>(G));
    std::vector<int64_t> order(static_cast<size_t>(K));
    for (int64_t g = 0; g < G; ++g) {
        const int64_t n = expected[size_t(g)];
        if (n <= 0) continue;
        std::iota(order.begin(), order.end(), 0);
        const auto& v = votes[size_t(g)];
        std::stable_sort(order.begin(), order.end(), [&](int64_t x, int64_t y) { return v[size_t(x)] > v[size_t(y)]; });
        active[size_t(g)].assign(order.begin(), order.begin() + std::min<int64_t>(n, K));
    }

    if (!centroids.empty() && config.zeroVoteReembed.enabled && reembedSpan) {
        for (const auto& [a, b] : zeroVoteRuns(expected, votes, fd, config.zeroVoteReembed.minDurationSeconds)) {
            const double s = double(a) * fd, e = double(b) * fd;
            const std::string span = "[" + fixedDecimals(s, 2) + "s\u2013" + fixedDecimals(e, 2) + "s]";
            std::optional<std::pair<int64_t, std::vector<double>>> match;
            if (auto embedding = reembedSpan(s, e))
                match = bestCosineMatch(std::vector<double>(embedding->begin(), embedding->end()), centroids);
            if (!match) {
                logger.warning("Zero-vote re-embed " + span + ": embedding failed; keeping tie-break assignment");
                continue;
            }
            for (int64_t g = a; g < b; ++g) active[size_t(g)] = {match->first};
            std::string cosines;
            for (size_t i = 0; i < match->second.size(); ++i) cosines += (i ? ", " : "") + fixedDecimals(match->second[i], 3);
            logger.info("Zero-vote re-embed " + span + ": assigned " + speakerLabel(match->first) + " (cosines [" + cosines + "])");
        }
    }

    std::vector<TimedSpeakerSegment> segments;
    auto makeSegment = [&](int64_t c, double start, double end, const Accumulator& acc) {
        std::vector<float> embedding;
        if (c >= 0 && size_t(c) < centroids.size()) embedding = toFloats(centroids[size_t(c)]);
        else if (!centroids.empty()) embedding.assign(centroids.front().size(), 0.0f);
        const double quality = acc.frameCount > 0 ? acc.scoreSum / double(acc.frameCount) : acc.scoreSum;
        segments.emplace_back(speakerLabel(c), std::move(embedding), float(start), float(end),
                              float(std::clamp(std::isnan(quality) ? 0.0 : quality, 0.0, 1.0)));
    };
    std::map<int64_t, Accumulator> open;
    for (int64_t g = 0; g < G; ++g) {
        const double t = double(g) * fd;
        const auto& A = active[size_t(g)];
        for (auto it = open.begin(); it != open.end();) {
            if (std::find(A.begin(), A.end(), it->first) != A.end()) {
                ++it;
                continue;
            }
            if (it->second.start < t) makeSegment(it->first, it->second.start, t, it->second);
            it = open.erase(it);
        }
        for (int64_t c : A) {
            const double score = c >= 0 && c < K ? averaged[size_t(g)][size_t(c)] : 0.0;
            auto it = open.find(c);
            if (it != open.end()) {
                it->second.end = t + fd;
                it->second.scoreSum += score;
                it->second.frameCount += 1;
            } else {
                open[c] = Accumulator{t, t + fd, score, 1};
            }
        }
    }
    for (const auto& [c, acc] : open)
        if (acc.start < acc.end) makeSegment(c, acc.start, acc.end, acc);

    return postProcess(mergeGaps(std::move(segments),
                                 std::max(config.postProcessing.minGapDurationSeconds, config.segmentation.minDurationOff)));
}

std::vector<std::pair<int64_t, int64_t>> OfflineReconstruction::zeroVoteRuns(const std::vector<int64_t>& expectedCount,
                                                                             const std::vector<std::vector<double>>& votes,
                                                                             double frameDuration, double minimumSeconds) {
    std::vector<std::pair<int64_t, int64_t>> runs;
    const int64_t n = int64_t(std::min(expectedCount.size(), votes.size()));
    if (!(frameDuration > 0) || n == 0) return runs;
    auto qualifies = [&](int64_t g) {
        if (expectedCount[size_t(g)] != 1) return false;
        for (double v : votes[size_t(g)])
            if (v != 0) return false;
        return true;
    };
    int64_t g = 0;
    while (g < n) {
        if (!qualifies(g)) {
            ++g;
            continue;
        }
        const int64_t a = g;
        while (g < n && qualifies(g)) ++g;
        if (double(g - a) * frameDuration >= minimumSeconds) runs.emplace_back(a, g);
    }
    return runs;
}

std::optional<std::pair<int64_t, std::vector<double>>> OfflineReconstruction::bestCosineMatch(
    const std::vector<double>& vector, const std::vector<std::vector<double>>& centroids) {
    if (vector.empty() || centroids.empty()) return std::nullopt;
    for (double v : vector)
        if (!std::isfinite(v)) return std::nullopt;
    const double vv = std::inner_product(vector.begin(), vector.end(), vector.begin(), 0.0);
    std::vector<double> similarities;
    int64_t best = 0;
    for (size_t i = 0; i < centroids.size(); ++i) {
        const auto& c = centroids[i];
        if (c.size() != vector.size()) return std::nullopt;
        const double dot = std::inner_product(vector.begin(), vector.end(), c.begin(), 0.0);
        const double cc = std::inner_product(c.begin(), c.end(), c.begin(), 0.0);
        const double similarity = dot / std::sqrt(vv * cc);
        if (!std::isfinite(similarity)) return std::nullopt;
        similarities.push_back(similarity);
        if (similarity > similarities[size_t(best)]) best = int64_t(i);
    }
    return std::make_pair(best, std::move(similarities));
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeGaps(std::vector<TimedSpeakerSegment> segments,
                                                                  double threshold) const {
    if (segments.empty()) return {};
    sortByStart(segments);
    std::vector<TimedSpeakerSegment> result;
    TimedSpeakerSegment current = segments.front();
    for (size_t i = 1; i < segments.size(); ++i) {
        const auto& next = segments[i];
        if (next.speakerId == current.speakerId &&
            double(next.startTimeSeconds) - double(current.endTimeSeconds) <= threshold) {
            const double dA = double(current.endTimeSeconds - current.startTimeSeconds);
            const double dB = double(next.endTimeSeconds - next.startTimeSeconds);
            double quality = dA + dB > 0 ? (dA * current.qualityScore + dB * next.qualityScore) / (dA + dB)
                                         : (double(current.qualityScore) + double(next.qualityScore)) * 0.5;
            if (std::isnan(quality)) quality = 0;
            current = TimedSpeakerSegment(current.speakerId, current.embedding, current.startTimeSeconds,
                                          std::max(current.endTimeSeconds, next.endTimeSeconds),
                                          float(std::clamp(quality, 0.0, 1.0)));
        } else {
            result.push_back(std::move(current));
            current = next;
        }
    }
    result.push_back(std::move(current));
    return result;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::postProcess(std::vector<TimedSpeakerSegment> segments) const {
    sortByStart(segments);
    const float minimum = std::max(float(config.embedding.minSegmentDurationSeconds), float(config.segmentation.minDurationOn));
    std::vector<TimedSpeakerSegment> kept;
    for (auto& s : segments)
        if (s.endTimeSeconds - s.startTimeSeconds >= minimum) kept.push_back(std::move(s));
    return config.postProcessing.exclusiveSegments ? makeExclusive(kept) : kept;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::makeExclusive(const std::vector<TimedSpeakerSegment>& segments) const {
    std::vector<TimedSpeakerSegment> result;
    const float minimum = float(config.embedding.minSegmentDurationSeconds);
    for (const auto& s : segments) {
        const float newStart = result.empty() ? s.startTimeSeconds : std::max(s.startTimeSeconds, result.back().endTimeSeconds);
        if (!(newStart < s.endTimeSeconds) || !(s.endTimeSeconds - newStart >= minimum)) continue;
        const float length = s.endTimeSeconds - s.startTimeSeconds;
        const float fraction = length > 0 ? (s.endTimeSeconds - newStart) / length : 1.0f;
        result.emplace_back(s.speakerId, s.embedding, newStart, s.endTimeSeconds,
                            std::clamp(fraction * s.qualityScore, 0.0f, 1.0f));
    }
    return result;
}

std::map<std::string, std::vector<float>> OfflineReconstruction::speakerEmbeddings(
    const std::vector<TimedSpeakerSegment>& segments) const {
    std::map<std::string, std::pair<std::vector<float>, int64_t>> sums;
    for (const auto& s : segments) {
        auto it = sums.find(s.speakerId);
        if (it == sums.end()) {
            sums.emplace(s.speakerId, std::make_pair(s.embedding, int64_t(1)));
            continue;
        }
        auto& [sum, count] = it->second;
        // Only the shared length is summed; segments made here always carry one length per speaker.
        for (size_t i = 0; i < std::min(sum.size(), s.embedding.size()); ++i) sum[i] += s.embedding[i];
        ++count;
    }
    std::map<std::string, std::vector<float>> out;
    for (auto& [id, entry] : sums) {
        const float scale = 1.0f / float(entry.second);
        for (auto& v : entry.first) v *= scale;
        out.emplace(id, std::move(entry.first));
    }
    return out;
}

} // namespace brooksound
