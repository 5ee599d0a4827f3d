#include "Brooksound/Diarization/SpeakerManager.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "Brooksound/Diarization/SpeakerUtilities.hpp"

namespace brooksound {
namespace {
constexpr float kInfinity = std::numeric_limits<float>::infinity();

double sumOfSquares(const std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += double(x) * double(x);
    return s;
}
} // namespace

SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold(speakerThreshold), embeddingThreshold(embeddingThreshold), minSpeechDuration(minSpeechDuration),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration),
      logger_(AppLogger::defaultSubsystem(), "SpeakerManager") {}

void SpeakerManager::recomputeCounters() {
    int64_t highest = 0;
    for (const auto& [id, _] : speakers_)
        if (auto n = parseSpeakerNumber(id)) highest = std::max(highest, *n);
    highestSpeakerId_ = highest;
    nextSpeakerId_ = highest + 1;
}

void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preservePermanent) {
    if (mode == SpeakerInitializationMode::reset) reset(preservePermanent);
    for (const auto& speaker : speakers) {
        const auto& id = speaker.id();
        if (speaker.currentEmbedding.size() != kEmbeddingSize) {
            logger_.warning("Skipping speaker " + id + " - invalid embedding size: " +
                            std::to_string(speaker.currentEmbedding.size()));
            continue;
        }
        auto it = speakers_.find(id);
        if (it == speakers_.end()) {
            speakers_.emplace(id, speaker);
        } else if (mode == SpeakerInitializationMode::skip) {
            logger_.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
            continue;
        } else if (mode == SpeakerInitializationMode::merge) {
            if (it->second.isPermanent && preservePermanent) {
                logger_.warning("Failed to merge Speaker " + id + " into Speaker " + id +
                                " because the existing speaker is permanent. Skipping");
                continue;
            }
            logger_.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
            it->second.mergeWith(speaker, speaker.name);
        } else {
            if (it->second.isPermanent && preservePermanent) {
                logger_.warning("Failed to overwrite Speaker " + id + " because it is permanent. Skipping");
                continue;
            }
            logger_.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
            it->second = speaker;
        }
        logger_.info("Initialized known speaker: " + id + " with " + std::to_string(speaker.rawEmbeddings.size()) +
                     " raw embeddings");
    }
    recomputeCounters();
    logger_.info("Initialized with " + std::to_string(speakers_.size()) + " known speakers, next ID will be: " +
                 std::to_string(nextSpeakerId_));
}

void SpeakerManager::reset(bool preservePermanent) {
    if (preservePermanent) {
        std::erase_if(speakers_, [](const auto& entry) { return !entry.second.isPermanent; });
        recomputeCounters();
    } else {
        speakers_.clear();
        nextSpeakerId_ = 1;
        highestSpeakerId_ = 0;
    }
    logger_.info("Speaker database reset");
}

std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                                     std::optional<float> threshold) {
    if (embedding.size() != kEmbeddingSize) {
        logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
        return std::nullopt;
    }
    const auto e = l2Normalized(embedding);
    const float limit = threshold.value_or(speakerThreshold);
    auto [closest, distance] = findClosestSpeaker(e);
    if (closest && distance < limit) {
        updateExistingSpeaker(*closest, e, speechDuration, distance);
        return speakers_.at(*closest);
    }
    if (speechDuration >= minSpeechDuration) {
        const int64_t number = nextSpeakerId_;
        const std::string id = std::to_string(number);
        nextSpeakerId_ += 1;
        highestSpeakerId_ = std::max(highestSpeakerId_, number);
        const auto now = std::chrono::system_clock::now();
        Speaker speaker(id, "Speaker " + id, e, speechDuration, now, now, false);
        speaker.addRawEmbedding(RawEmbedding(quill::UUID(), e, now));
        auto [it, _] = speakers_.insert_or_assign(id, std::move(speaker));
        logger_.info("Created new speaker " + id + " (distance to closest: " + shortestFloatText(distance) + ")");
        return it->second;
    }
    logger_.debug("Audio segment too short (" + shortestFloatText(speechDuration) + "s) to create new speaker");
    return std::nullopt;
}

std::pair<std::optional<std::string>, float> SpeakerManager::findClosestSpeaker(const std::vector<float>& embedding) const {
    std::optional<std::string> best;
    float bestDistance = kInfinity;
    for (const auto& [id, speaker] : speakers_) {
        const float d = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        if (d < bestDistance) {
            best = id;
            bestDistance = d;
        }
    }
    return {best, bestDistance};
}

void SpeakerManager::updateExistingSpeaker(const std::string& id, const std::vector<float>& embedding, float duration,
                                           float distance) {
    auto it = speakers_.find(id);
    if (it == speakers_.end()) {
        logger_.error("Speaker " + id + " not found in database");
        return;
    }
    auto& speaker = it->second;
    if (distance < embeddingThreshold) {
        if (!(sumOfSquares(embedding) > 0.01)) return;
        speaker.updateMainEmbedding(embedding, quill::UUID(), duration, 0.9f);
    } else {
        speaker.duration += duration;
        speaker.updatedAt = std::chrono::system_clock::now();
    }
}

std::optional<std::string> SpeakerManager::findSpeaker(const std::vector<float>& embedding,
                                                       std::optional<float> threshold) const {
    auto [closest, distance] = findClosestSpeaker(embedding);
    if (closest && distance <= threshold.value_or(speakerThreshold)) return closest;
    return std::nullopt;
}

std::vector<std::pair<std::string, float>> SpeakerManager::findMatchingSpeakers(const std::vector<float>& embedding,
                                                                                std::optional<float> threshold) const {
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<std::pair<std::string, float>> out;
    for (const auto& [id, speaker] : speakers_) {
        const float d = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        if (d <= limit) out.emplace_back(id, d);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return out;
}

std::vector<std::string> SpeakerManager::speakerIdsMatching(const std::function<bool(const Speaker&)>& predicate) const {
    std::vector<std::string> out;
    for (const auto& [id, speaker] : speakers_)
        if (predicate(speaker)) out.push_back(id);
    return out;
}

void SpeakerManager::markPermanent(const std::string& id) {
    auto it = speakers_.find(id);
    if (it == speakers_.end()) {
        logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
        return;
    }
    logger_.info("Marking speaker " + id + " as permanent.");
    it->second.isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
    auto it = speakers_.find(id);
    if (it == speakers_.end()) {
        logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
        return;
    }
    logger_.info("Revoking permanence from speaker " + id + ".");
    it->second.isPermanent = false;
}

void SpeakerManager::revokeAllPermanence() {
    for (auto& [_, speaker] : speakers_) speaker.isPermanent = false;
}

void SpeakerManager::mergeSpeaker(const std::string& source, const std::string& destination,
                                  const std::optional<std::string>& newName, bool keepIfPermanent) {
    if (source == destination) return;
    auto src = speakers_.find(source);
    auto dst = speakers_.find(destination);
    if (src == speakers_.end() || dst == speakers_.end()) return;
    if (keepIfPermanent && src->second.isPermanent) return;
    dst->second.mergeWith(src->second, newName);
    speakers_.erase(src);
}

std::vector<std::pair<std::string, std::string>> SpeakerManager::findMergeablePairs(std::optional<float> threshold,
                                                                                    bool excludeIfBothPermanent) const {
    std::vector<std::pair<std::string, std::string>> pairs;
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<const Speaker*> list;
    for (const auto& [_, speaker] : speakers_) list.push_back(&speaker);
    for (size_t i = 0; i < list.size(); ++i) {
        for (size_t j = i + 1; j < list.size(); ++j) {
            const Speaker& a = *list[i];
            const Speaker& b = *list[j];
            if (excludeIfBothPermanent && a.isPermanent && b.isPermanent) {
                logger_.info("findMergeablePairs: Skipping " + a.id() + " and " + b.id() + " as both are permanent");
                continue;
            }
            if (SpeakerUtilities::cosineDistance(a.currentEmbedding, b.currentEmbedding) < limit) {
                if (b.isPermanent) pairs.emplace_back(a.id(), b.id());
                else pairs.emplace_back(b.id(), a.id());
            }
        }
    }
    return pairs;
}

void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
    auto it = speakers_.find(id);
    if (keepIfPermanent && it != speakers_.end() && it->second.isPermanent) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    if (it == speakers_.end()) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
        return;
    }
    speakers_.erase(it);
    logger_.info("Removing speaker: " + id);
}

void SpeakerManager::removeSpeakersInactiveSince(SpeakerTimestamp cutoff, bool keepIfPermanent) {
    const auto snapshot = speakers_;
    for (const auto& [id, speaker] : snapshot) {
        if (speaker.updatedAt < cutoff && !(keepIfPermanent && speaker.isPermanent)) {
            speakers_.erase(id);
            logger_.info("Removing speaker " + id + " due to inactivity");
        }
    }
}

void SpeakerManager::removeInactiveSpeakers(double intervalSeconds, bool keepIfPermanent) {
    const auto cutoff = std::chrono::system_clock::now() -
                        std::chrono::duration_cast<SpeakerTimestamp::duration>(std::chrono::duration<double>(intervalSeconds));
    removeSpeakersInactiveSince(cutoff, keepIfPermanent);
}

void SpeakerManager::removeSpeakersMatching(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent) {
    const auto snapshot = speakers_;
    for (const auto& [id, speaker] : snapshot) {
        if (predicate(speaker) && !(keepIfPermanent && speaker.isPermanent)) {
            speakers_.erase(id);
            logger_.info("Removing speaker " + id + " based on predicate");
        }
    }
}

void SpeakerManager::upsertSpeaker(const Speaker& s) {
    upsertSpeaker(s.id(), s.name, s.currentEmbedding, s.duration, s.rawEmbeddings, s.updateCount, s.createdAt, s.updatedAt,
                  s.isPermanent);
}

void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   const std::vector<float>& embedding, float duration,
                                   const std::vector<RawEmbedding>& rawEmbeddings, int64_t updateCount,
                                   std::optional<SpeakerTimestamp> createdAt, std::optional<SpeakerTimestamp> updatedAt,
                                   bool isPermanent) {
    const auto now = std::chrono::system_clock::now();
    auto it = speakers_.find(id);
    if (it != speakers_.end()) {
        auto& s = it->second;
        s.currentEmbedding = embedding;
        s.duration = duration;
        s.rawEmbeddings = rawEmbeddings;
        s.updateCount = updateCount;
        s.updatedAt = updatedAt.value_or(now);
        if (name) s.name = *name;
        if (isPermanent) s.isPermanent = true;
        logger_.info("Updated existing speaker: " + id);
        return;
    }
    Speaker s(id, name ? *name : id, embedding, duration, createdAt.value_or(now), updatedAt.value_or(now), isPermanent);
    s.rawEmbeddings = rawEmbeddings;
    s.updateCount = updateCount;
    speakers_.insert_or_assign(id, std::move(s));
    if (auto m = parseSpeakerNumber(id)) {
        highestSpeakerId_ = std::max(highestSpeakerId_, *m);
        // m + 1 would overflow at the largest id; the counter then stays where it is.
        if (*m < std::numeric_limits<int64_t>::max()) nextSpeakerId_ = std::max(nextSpeakerId_, *m + 1);
    }
    logger_.info("Inserted new speaker: " + id);
}

bool SpeakerManager::reassignSegment(const quill::UUID& segmentId, const std::string& from, const std::string& to) {
    auto src = speakers_.find(from);
    auto dst = speakers_.find(to);
    if (src == speakers_.end() || dst == speakers_.end()) {
        logger_.warning("One or both speakers not found: from=" + from + ", to=" + to);
        return false;
    }
    auto& history = src->second.rawEmbeddings;
    auto entry = std::find_if(history.begin(), history.end(), [&](const RawEmbedding& r) { return r.segmentId == segmentId; });
    if (entry == history.end()) {
        logger_.warning("Segment " + segmentId.uuidString() + " not found in speaker " + from);
        return false;
    }
    if (from != to) {
        RawEmbedding moved = *entry;
        history.erase(entry);
        dst->second.rawEmbeddings.push_back(std::move(moved));
    }
    logger_.info("Reassigned segment " + segmentId.uuidString() + " from " + from + " to " + to);
    return true;
}

std::vector<std::string> SpeakerManager::speakerIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, _] : speakers_) ids.push_back(id);
    return ids; // the map keeps them in ascending string order
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    return speakerIdsMatching([](const Speaker& s) { return s.isPermanent; });
}

std::vector<Speaker> SpeakerManager::allSpeakers() const {
    std::vector<Speaker> out;
    for (const auto& [_, s] : speakers_) out.push_back(s);
    return out;
}

std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
    auto it = speakers_.find(id);
    if (it == speakers_.end()) return std::nullopt;
    return it->second;
}

SpeakerManager::GlobalStats SpeakerManager::globalStats() const {
    if (speakers_.empty()) return {};
    GlobalStats stats;
    stats.speakerCount = int64_t(speakers_.size());
    int64_t totalUpdates = 0;
    for (const auto& [_, s] : speakers_) {
        stats.totalDuration += s.duration;
        totalUpdates += s.updateCount;
        if (!s.rawEmbeddings.empty()) stats.speakersWithHistory += 1;
    }
    const float confidence = float(totalUpdates) / float(stats.speakerCount) / 10.0f;
    char line[256];
    std::snprintf(line, sizeof line, "Global stats - Speakers: %lld, Duration: %.1fs, Avg confidence: %.2f, With history: %lld",
                  static_cast<long long>(stats.speakerCount), double(stats.totalDuration), double(confidence),
                  static_cast<long long>(stats.speakersWithHistory));
    logger_.info(line);
    stats.averageConfidence = std::min(confidence, 1.0f);
    return stats;
}

float SpeakerManager::cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
    return SpeakerUtilities::cosineDistance(a, b);
}

} // namespace brooksound
