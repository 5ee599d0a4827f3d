#pragma once
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Brooksound/Diarization/SpeakerRecords.hpp"
#include "Brooksound/Shared/AppLogger.hpp"

namespace brooksound {

// Stateless embedding arithmetic shared by the speaker database and package users. Nothing here throws:
// failures are empty results, false or infinity, with a log line under "SpeakerUtilities".
struct SpeakerUtilities {
    struct AssignmentConfig {
        float maxDistanceForAssignment;
        float maxDistanceForUpdate;
        float minSpeakerDuration;
        float minSegmentDuration;
        static const AssignmentConfig standard;
        static const AssignmentConfig strict;
    };

    struct AssignmentDecision {
        bool shouldAssign;
        bool shouldUpdate;
        float confidence;
        std::string reason;
    };

    struct SpeakerCreationParams {
        std::string id;
        std::string name;
        float duration;
        std::vector<float> embedding;
        SpeakerTimestamp createdAt;
        SpeakerTimestamp updatedAt;
        SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration, std::vector<float> embedding,
                              SpeakerTimestamp createdAt, SpeakerTimestamp updatedAt);
    };

    struct CreationFailure {
        std::string message;
    };
    using SpeakerCreationResult = std::variant<SpeakerCreationParams, CreationFailure>;

    struct SpeakerUpdateResult {
        std::optional<std::vector<float>> updatedMainEmbedding;
        std::vector<RawEmbedding> updatedRawEmbeddings;
        float updatedDuration;
        bool shouldRecalculate;
    };

    struct RemovalResult {
        std::optional<RawEmbedding> removed;
        std::vector<RawEmbedding> list;
        bool shouldRecalculate;
    };

    struct MergedSpeakerData {
        std::vector<RawEmbedding> rawEmbeddings;
        std::optional<std::vector<float>> mainEmbedding;
        float duration;
    };

    static const AppLogger& logger();

    static float cosineDistance(const std::vector<float>& a, const std::vector<float>& b);
    static bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude = 0.1f);
    static std::optional<std::vector<float>> updateEmbedding(const std::vector<float>& current,
                                                             const std::vector<float>& newEmbedding, float alpha);
    static std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);
    // Second entry points with the same behaviour.
    static bool isValidEmbedding(const std::vector<float>& e, float minMagnitude = 0.1f) { return validateEmbedding(e, minMagnitude); }
    static std::optional<std::vector<float>> blendEmbedding(const std::vector<float>& c, const std::vector<float>& n, float alpha) {
        return updateEmbedding(c, n, alpha);
    }
    static std::optional<std::vector<float>> meanEmbedding(const std::vector<std::vector<float>>& e) { return averageEmbeddings(e); }

    static AssignmentDecision makeAssignmentDecision(float distance, float segmentDuration, const AssignmentConfig& config);
    // Closest speaker (index into the list) and its distance; ties go to the earlier one.
    static std::pair<std::optional<size_t>, float> findClosestSpeaker(const std::vector<float>& embedding,
                                                                      const std::vector<Speaker>& speakers);
    static SpeakerCreationResult prepareSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                                        const std::vector<float>& embedding, float duration,
                                                        const AssignmentConfig& config);
    static std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                                const std::vector<float>& embedding, float duration,
                                                const AssignmentConfig& config);
    static std::optional<std::pair<std::vector<RawEmbedding>, bool>> appendRawEmbedding(
        std::vector<RawEmbedding> list, const quill::UUID& segmentId, const std::vector<float>& embedding,
        SpeakerTimestamp timestamp, size_t maxCount);
    static RemovalResult removeRawEmbedding(std::vector<RawEmbedding> list, const quill::UUID& segmentId);
    static std::optional<SpeakerUpdateResult> computeSpeakerUpdate(const std::vector<float>& currentMain,
                                                                   const std::vector<RawEmbedding>& history,
                                                                   const std::vector<float>& newEmbedding,
                                                                   const quill::UUID& segmentId, float currentDuration,
                                                                   float segmentDuration, float alpha, float minDuration);
    static MergedSpeakerData mergeSpeakerData(const std::vector<RawEmbedding>& a, const std::vector<RawEmbedding>& b,
                                              size_t maxCount, float durationA, float durationB);
};

} // namespace brooksound
