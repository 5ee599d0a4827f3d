#include "Brooksound/Diarization/SpeakerUtilities.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brooksound {
namespace {
constexpr float kMinMagnitude = 0.1f;
constexpr float kVeryHighConfidenceDistance = 0.2f;
constexpr size_t kHistoryLimit = 50;
constexpr float kInfinity = std::numeric_limits<float>::infinity();
} // namespace

const SpeakerUtilities::AssignmentConfig SpeakerUtilities::AssignmentConfig::standard{0.65f, 0.45f, 4.0f, 1.0f};
const SpeakerUtilities::AssignmentConfig SpeakerUtilities::AssignmentConfig::strict{0.55f, 0.45f, 4.0f, 1.0f};

SpeakerUtilities::SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name,
                                                               float duration, std::vector<float> embedding,
                                                               SpeakerTimestamp createdAt, SpeakerTimestamp updatedAt)
    : id(std::move(id)), duration(duration), embedding(std::move(embedding)), createdAt(createdAt), updatedAt(updatedAt) {
    this->name = name ? *name : "Speaker " + this->id;
}

const AppLogger& SpeakerUtilities::logger() {
    static const AppLogger instance(AppLogger::defaultSubsystem(), "SpeakerUtilities");
    return instance;
}

float SpeakerUtilities::cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.empty() || b.empty() || a.size() != b.size()) {
        logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) + ", b.count=" + std::to_string(b.size()));
        return kInfinity;
    }
    float dot = 0, sa = 0, sb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        sa += a[i] * a[i];
        sb += b[i] * b[i];
    }
    if (!(sa > 0 && sb > 0)) {
        logger().warning("Zero magnitude embedding detected");
        return kInfinity;
    }
    float similarity = (std::fabs(sa - 1) < 0.001f && std::fabs(sb - 1) < 0.001f) ? dot : dot / (std::sqrt(sa) * std::sqrt(sb));
    // NaN similarity passes through as NaN distance, as the clamp leaves it.
    if (similarity <= -1) return 2.0f;
    if (similarity >= 1) return 0.0f;
    return 1 - similarity;
}

bool SpeakerUtilities::validateEmbedding(const std::vector<float>& embedding, float minMagnitude) {
    if (embedding.empty()) {
        logger().error("Empty embedding");
        return false;
    }
    float sum = 0;
    for (float x : embedding) sum += x * x;
    const float magnitude = std::sqrt(sum);
    if (!(minMagnitude < magnitude)) {
        logger().warning("Low magnitude embedding: " + shortestFloatText(magnitude));
        return false;
    }
    if (std::any_of(embedding.begin(), embedding.end(), [](float x) { return !std::isfinite(x); })) {
        logger().error("Embedding contains NaN or Inf");
        return false;
    }
    return true;
}

std::optional<std::vector<float>> SpeakerUtilities::updateEmbedding(const std::vector<float>& current,
                                                                    const std::vector<float>& newEmbedding, float alpha) {
    if (current.empty() || current.size() != newEmbedding.size() || !validateEmbedding(newEmbedding, kMinMagnitude)) {
        logger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    const auto c = l2Normalized(current);
    const auto n = l2Normalized(newEmbedding);
    std::vector<float> mixed(c.size());
    for (size_t i = 0; i < c.size(); ++i) mixed[i] = alpha * c[i] + (1 - alpha) * n[i];
    return l2Normalized(mixed);
}

std::optional<std::vector<float>> SpeakerUtilities::averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
    if (embeddings.empty() || embeddings.front().empty()) return std::nullopt;
    const size_t d = embeddings.front().size();
    std::vector<float> sum(d, 0.0f);
    size_t count = 0;
    for (const auto& e : embeddings) {
        if (e.size() != d) continue;
        for (size_t i = 0; i < d; ++i) sum[i] += e[i];
        ++count;
    }
    for (float& x : sum) x /= float(count);
    return l2Normalized(sum);
}

SpeakerUtilities::AssignmentDecision SpeakerUtilities::makeAssignmentDecision(float d, float t,
                                                                              const AssignmentConfig& config) {
    if (d < kVeryHighConfidenceDistance)
        return {true, t >= config.minSpeakerDuration, 1 - d, "Very high confidence match"};
    if (d < config.maxDistanceForAssignment && t >= config.minSegmentDuration)
        return {true, t >= config.minSpeakerDuration && d <= config.maxDistanceForUpdate, 1 - d,
                "Sufficient confidence and duration"};
    return {false, false, 1 - d, d >= config.maxDistanceForAssignment ? "Distance too far" : "Duration too short"};
}

std::pair<std::optional<size_t>, float> SpeakerUtilities::findClosestSpeaker(const std::vector<float>& embedding,
                                                                             const std::vector<Speaker>& speakers) {
    std::optional<size_t> best;
    float bestDistance = kInfinity;
    for (size_t i = 0; i < speakers.size(); ++i) {
        const float d = cosineDistance(embedding, speakers[i].currentEmbedding);
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return {best, bestDistance};
}

SpeakerUtilities::SpeakerCreationResult SpeakerUtilities::prepareSpeakerCreation(const std::string& id,
                                                                                const std::optional<std::string>& name,
                                                                                const std::vector<float>& embedding,
                                                                                float duration,
                                                                                const AssignmentConfig& config) {
    if (duration < config.minSpeakerDuration)
        return CreationFailure{"Duration " + shortestFloatText(duration) + " < minimum " +
                               shortestFloatText(config.minSpeakerDuration)};
    if (!validateEmbedding(embedding, kMinMagnitude)) return CreationFailure{"Invalid embedding: failed quality checks"};
    const auto now = std::chrono::system_clock::now();
    return SpeakerCreationParams(id, name, duration, l2Normalized(embedding), now, now);
}

std::optional<Speaker> SpeakerUtilities::createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                                       const std::vector<float>& embedding, float duration,
                                                       const AssignmentConfig& config) {
    auto result = prepareSpeakerCreation(id, name, embedding, duration, config);
    if (auto* failure = std::get_if<CreationFailure>(&result)) {
        logger().error("Failed to create speaker: " + failure->message);
        return std::nullopt;
    }
    const auto& p = std::get<SpeakerCreationParams>(result);
    return Speaker(p.id, p.name, p.embedding, p.duration, p.createdAt, p.updatedAt, false);
}

std::optional<std::pair<std::vector<RawEmbedding>, bool>> SpeakerUtilities::appendRawEmbedding(
    std::vector<RawEmbedding> list, const quill::UUID& segmentId, const std::vector<float>& embedding,
    SpeakerTimestamp timestamp, size_t maxCount) {
    if (!validateEmbedding(embedding, kMinMagnitude)) {
        logger().warning("Invalid embedding for segment " + segmentId.uuidString());
        return std::nullopt;
    }
    if (!list.empty() && list.size() >= maxCount) list.erase(list.begin());
    list.emplace_back(segmentId, embedding, timestamp);
    const bool recalc = list.size() >= 3;
    return std::make_pair(std::move(list), recalc);
}

SpeakerUtilities::RemovalResult SpeakerUtilities::removeRawEmbedding(std::vector<RawEmbedding> list,
                                                                     const quill::UUID& segmentId) {
    auto it = std::find_if(list.begin(), list.end(), [&](const RawEmbedding& r) { return r.segmentId == segmentId; });
    if (it == list.end()) return {std::nullopt, std::move(list), false};
    RawEmbedding removed = *it;
    list.erase(it);
    const bool recalc = !list.empty();
    return {std::move(removed), std::move(list), recalc};
}

std::optional<SpeakerUtilities::SpeakerUpdateResult> SpeakerUtilities::computeSpeakerUpdate(
    const std::vector<float>& currentMain, const std::vector<RawEmbedding>& history, const std::vector<float>& newEmbedding,
    const quill::UUID& segmentId, float currentDuration, float segmentDuration, float alpha, float minDuration) {
    if (segmentDuration < minDuration) return std::nullopt;
    if (!validateEmbedding(newEmbedding, kMinMagnitude)) return std::nullopt;
    const auto normalized = l2Normalized(newEmbedding);
    const auto now = std::chrono::system_clock::now();
    auto appended = appendRawEmbedding(history, segmentId, normalized, now, kHistoryLimit);
    if (!appended) return std::nullopt;
    SpeakerUpdateResult result;
    result.updatedMainEmbedding = updateEmbedding(currentMain, normalized, alpha);
    result.updatedRawEmbeddings = std::move(appended->first);
    result.updatedDuration = currentDuration + segmentDuration;
    result.shouldRecalculate = appended->second;
    return result;
}

SpeakerUtilities::MergedSpeakerData SpeakerUtilities::mergeSpeakerData(const std::vector<RawEmbedding>& a,
                                                                       const std::vector<RawEmbedding>& b, size_t maxCount,
                                                                       float durationA, float durationB) {
    std::vector<RawEmbedding> joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    if (joined.size() > maxCount) {
        std::stable_sort(joined.begin(), joined.end(),
                         [](const RawEmbedding& x, const RawEmbedding& y) { return x.timestamp > y.timestamp; });
        joined.erase(joined.begin() + std::ptrdiff_t(maxCount), joined.end());
    }
    std::vector<std::vector<float>> embeddings;
    for (const auto& r : joined) embeddings.push_back(r.embedding);
    auto main = averageEmbeddings(embeddings);
    return {std::move(joined), std::move(main), durationA + durationB};
}

} // namespace brooksound
