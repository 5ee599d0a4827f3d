#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Platform/Foundation/UUID.hpp"

namespace brooksound {

using SpeakerTimestamp = std::chrono::system_clock::time_point;

// Seconds since 2001-01-01T00:00:00Z, the date form of the stored speaker database.
double secondsSinceReferenceDate(SpeakerTimestamp time);
SpeakerTimestamp timestampFromReferenceSeconds(double seconds);

// The vector divided by max(norm, 1e-12); empty stays empty, all zeros stay zeros.
std::vector<float> l2Normalized(const std::vector<float>& vector);

// Float in its shortest round-trip form as log lines print it: "4.0", "0.7", "inf", "nan".
std::string shortestFloatText(float value);

// Base-10 signed 64-bit integer with optional sign and at least one digit, nothing else.
std::optional<int64_t> parseSpeakerNumber(const std::string& id);

// One entry of a speaker's embedding history; the embedding is stored unit length.
struct RawEmbedding {
    quill::UUID segmentId;
    std::vector<float> embedding;
    SpeakerTimestamp timestamp;

    RawEmbedding(quill::UUID segmentId, const std::vector<float>& embedding, SpeakerTimestamp timestamp);
    // Takes the values as stored (no normalization), as decoding does.
    static RawEmbedding decoded(quill::UUID segmentId, std::vector<float> embedding, SpeakerTimestamp timestamp);
};

struct SendableSpeaker;

// One known voice: a unit-length main embedding rebuilt from a bounded history of raw embeddings.
class Speaker {
public:
    static constexpr std::size_t kMaxRawEmbeddings = 50;

    Speaker(std::optional<std::string> id, std::optional<std::string> name, const std::vector<float>& embedding,
            float duration, std::optional<SpeakerTimestamp> createdAt = std::nullopt,
            std::optional<SpeakerTimestamp> updatedAt = std::nullopt, bool isPermanent = false);

    const std::string& id() const { return id_; }
    std::string name;
    std::vector<float> currentEmbedding;
    float duration = 0;
    SpeakerTimestamp createdAt;
    SpeakerTimestamp updatedAt;
    int64_t updateCount = 1;
    std::vector<RawEmbedding> rawEmbeddings;
    bool isPermanent = false;

    void updateMainEmbedding(const std::vector<float>& embedding, quill::UUID segmentId, float duration, float alpha = 0.9f);
    void addRawEmbedding(const RawEmbedding& raw);
    void recalculateMainEmbedding();
    std::optional<RawEmbedding> removeRawEmbedding(const quill::UUID& segmentId);
    void mergeWith(const Speaker& other, const std::optional<std::string>& newName = std::nullopt);
    SendableSpeaker toSendable() const;

    friend bool operator==(const Speaker& a, const Speaker& b) { return a.id_ == b.id_; }

private:
    std::string id_;
};

// Immutable snapshot with an integer id, safe to hand to other threads.
struct SendableSpeaker {
    const int64_t id;
    const std::string name;
    const float duration;
    const std::vector<float> mainEmbedding;
    const SpeakerTimestamp createdAt;
    const SpeakerTimestamp updatedAt;

    SendableSpeaker(int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                    SpeakerTimestamp createdAt, SpeakerTimestamp updatedAt);
    explicit SendableSpeaker(const Speaker& speaker);

    std::string displayName() const;
    friend bool operator==(const SendableSpeaker& a, const SendableSpeaker& b) { return a.id == b.id && a.name == b.name; }
};

// Integer id of a speaker id text: the number when numeric, else the magnitude of a stable FNV-1a hash of the
// UTF-8 text (the same in every run); the one hash without a positive magnitude maps to INT64_MAX.
int64_t sendableSpeakerId(const std::string& id);

void to_json(nlohmann::json& j, const RawEmbedding& raw);
RawEmbedding rawEmbeddingFromJson(const nlohmann::json& j);
void to_json(nlohmann::json& j, const Speaker& speaker);
Speaker speakerFromJson(const nlohmann::json& j); // throws nlohmann::json::exception on a missing or mistyped key

} // namespace brooksound

template <>
struct std::hash<brooksound::Speaker> {
    size_t operator()(const brooksound::Speaker& s) const noexcept { return std::hash<std::string>{}(s.id()); }
};
template <>
struct std::hash<brooksound::SendableSpeaker> {
    size_t operator()(const brooksound::SendableSpeaker& s) const noexcept { return std::hash<int64_t>{}(s.id); }
};
