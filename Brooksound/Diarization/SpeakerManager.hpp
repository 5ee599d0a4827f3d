#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brooksound/Diarization/SpeakerRecords.hpp"
#include "Brooksound/Shared/AppLogger.hpp"

namespace brooksound {

enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

// The in-memory speaker database of the chunked diarizer. A value: a copy is an independent database.
// The map is ordered by id text so ties, listings and pair searches come out the same every run.
// Nothing here throws; bad input is logged under "SpeakerManager" and skipped.
class SpeakerManager {
public:
    static constexpr size_t kEmbeddingSize = 256;

    struct GlobalStats {
        int64_t speakerCount = 0;
        float totalDuration = 0;
        int64_t speakersWithHistory = 0;
        float averageConfidence = 0;
    };

    SpeakerManager(float speakerThreshold = 0.65f, float embeddingThreshold = 0.45f, float minSpeechDuration = 1.0f,
                   float minEmbeddingUpdateDuration = 2.0f);

    float speakerThreshold;
    float embeddingThreshold;
    float minSpeechDuration;
    float minEmbeddingUpdateDuration;

    int64_t nextSpeakerId() const { return nextSpeakerId_; }
    int64_t highestSpeakerId() const { return highestSpeakerId_; }
    const AppLogger& logger() const { return logger_; }

    void initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode = SpeakerInitializationMode::skip,
                                 bool preservePermanent = true);
    void reset(bool preservePermanent = false);

    std::optional<Speaker> assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                         std::optional<float> threshold = std::nullopt);
    std::pair<std::optional<std::string>, float> findClosestSpeaker(const std::vector<float>& embedding) const;
    void updateExistingSpeaker(const std::string& id, const std::vector<float>& embedding, float duration, float distance);
    std::optional<std::string> findSpeaker(const std::vector<float>& embedding, std::optional<float> threshold = std::nullopt) const;
    std::vector<std::pair<std::string, float>> findMatchingSpeakers(const std::vector<float>& embedding,
                                                                    std::optional<float> threshold = std::nullopt) const;
    std::vector<std::string> speakerIdsMatching(const std::function<bool(const Speaker&)>& predicate) const;

    void markPermanent(const std::string& id);
    void revokePermanence(const std::string& id);
    void revokeAllPermanence();

    void mergeSpeaker(const std::string& source, const std::string& destination,
                      const std::optional<std::string>& newName = std::nullopt, bool keepIfPermanent = true);
    std::vector<std::pair<std::string, std::string>> findMergeablePairs(std::optional<float> threshold = std::nullopt,
                                                                        bool excludeIfBothPermanent = true) const;

    void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
    void removeSpeakersInactiveSince(SpeakerTimestamp cutoff, bool keepIfPermanent = true);
    void removeInactiveSpeakers(double intervalSeconds, bool keepIfPermanent = true);
    void removeSpeakersMatching(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent);
    void removeSpeakersMatching(const std::function<bool(const Speaker&)>& predicate) { removeSpeakersMatching(predicate, true); }

    void upsertSpeaker(const Speaker& speaker);
    void upsertSpeaker(const std::string& id, const std::optional<std::string>& name, const std::vector<float>& embedding,
                       float duration, const std::vector<RawEmbedding>& rawEmbeddings, int64_t updateCount,
                       std::optional<SpeakerTimestamp> createdAt, std::optional<SpeakerTimestamp> updatedAt,
                       bool isPermanent);

    // Moves one history entry between two different speakers; the same speaker on both sides changes nothing.
    bool reassignSegment(const quill::UUID& segmentId, const std::string& from, const std::string& to);

    bool hasSpeaker(const std::string& id) const { return speakers_.count(id) != 0; }
    int64_t speakerCount() const { return int64_t(speakers_.size()); }
    std::vector<std::string> speakerIds() const;
    std::vector<std::string> permanentSpeakerIds() const;
    std::map<std::string, Speaker> speakerDatabase() const { return speakers_; }
    std::vector<Speaker> allSpeakers() const;
    std::optional<Speaker> getSpeaker(const std::string& id) const;
    GlobalStats globalStats() const;
    static float cosineDistance(const std::vector<float>& a, const std::vector<float>& b);

private:
    void recomputeCounters();

    AppLogger logger_;
    std::map<std::string, Speaker> speakers_;
    int64_t nextSpeakerId_ = 1;
    int64_t highestSpeakerId_ = 0;
};

} // namespace brooksound
