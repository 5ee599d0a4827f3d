#include "Brooksound/Diarization/SpeakerRecords.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace brooksound {
namespace {

// Unix time of 2001-01-01T00:00:00Z.
constexpr double kReferenceDateUnixSeconds = 978307200.0;

double sumOfSquares(const std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += double(x) * double(x);
    return s;
}

} // namespace

double secondsSinceReferenceDate(SpeakerTimestamp time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count() - kReferenceDateUnixSeconds;
}

SpeakerTimestamp timestampFromReferenceSeconds(double seconds) {
    auto d = std::chrono::duration<double>(seconds + kReferenceDateUnixSeconds);
    return SpeakerTimestamp(std::chrono::duration_cast<SpeakerTimestamp::duration>(d));
}

std::vector<float> l2Normalized(const std::vector<float>& vector) {
    if (vector.empty()) return vector;
    const double norm = std::max(std::sqrt(sumOfSquares(vector)), 1e-12);
    std::vector<float> out(vector.size());
    for (size_t i = 0; i < vector.size(); ++i) out[i] = float(double(vector[i]) / norm);
    return out;
}

std::string shortestFloatText(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[48];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::optional<int64_t> parseSpeakerNumber(const std::string& id) {
    std::string_view text(id);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Parse the signed text so that INT64_MIN is accepted and one past INT64_MAX is not.
    std::string signedText = (negative ? "-" : "") + std::string(text);
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (ec != std::errc() || ptr != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}

int64_t sendableSpeakerId(const std::string& id) {
    if (auto number = parseSpeakerNumber(id)) return *number;
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : id) h = (h ^ c) * 1099511628211ull;
    const auto signedHash = static_cast<int64_t>(h);
    if (signedHash == std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::max();
    return signedHash < 0 ? -signedHash : signedHash;
}

RawEmbedding::RawEmbedding(quill::UUID segmentId, const std::vector<float>& embedding, SpeakerTimestamp timestamp)
    : segmentId(segmentId), embedding(l2Normalized(embedding)), timestamp(timestamp) {}

RawEmbedding RawEmbedding::decoded(quill::UUID segmentId, std::vector<float> embedding, SpeakerTimestamp timestamp) {
    RawEmbedding raw(segmentId, {}, timestamp);
    raw.embedding = std::move(embedding);
    return raw;
}

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name, const std::vector<float>& embedding,
                 float duration, std::optional<SpeakerTimestamp> createdAt, std::optional<SpeakerTimestamp> updatedAt,
                 bool isPermanent)
    : currentEmbedding(l2Normalized(embedding)), duration(duration), isPermanent(isPermanent) {
    const auto now = std::chrono::system_clock::now();
    id_ = id ? *id : quill::UUID().uuidString();
    this->name = name ? *name : id_;
    this->createdAt = createdAt.value_or(now);
    this->updatedAt = updatedAt.value_or(now);
}

void Speaker::updateMainEmbedding(const std::vector<float>& embedding, quill::UUID segmentId, float addedDuration,
                                  float alpha) {
    if (!(sumOfSquares(embedding) > 0.01)) return;
    const auto n = l2Normalized(embedding);
    addRawEmbedding(RawEmbedding(segmentId, n, std::chrono::system_clock::now()));
    if (!currentEmbedding.empty() && currentEmbedding.size() == n.size()) {
        std::vector<float> mixed(n.size());
        for (size_t i = 0; i < n.size(); ++i) mixed[i] = alpha * currentEmbedding[i] + (1 - alpha) * n[i];
        currentEmbedding = l2Normalized(mixed);
    }
    duration += addedDuration;
    updatedAt = std::chrono::system_clock::now();
    updateCount += 1;
}

void Speaker::addRawEmbedding(const RawEmbedding& raw) {
    if (!(sumOfSquares(raw.embedding) > 0.01)) return;
    if (rawEmbeddings.size() >= kMaxRawEmbeddings) rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(raw);
    recalculateMainEmbedding();
}

void Speaker::recalculateMainEmbedding() {
    if (rawEmbeddings.empty()) return;
    const size_t d = rawEmbeddings.front().embedding.size();
    if (d == 0) return;
    std::vector<double> sum(d, 0.0);
    size_t count = 0;
    for (const auto& raw : rawEmbeddings) {
        if (raw.embedding.size() != d) continue;
        for (size_t i = 0; i < d; ++i) sum[i] += raw.embedding[i];
        ++count;
    }
    std::vector<float> mean(d);
    for (size_t i = 0; i < d; ++i) mean[i] = float(sum[i] / double(count));
    currentEmbedding = l2Normalized(mean);
    updatedAt = std::chrono::system_clock::now();
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const quill::UUID& segmentId) {
    auto it = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                           [&](const RawEmbedding& r) { return r.segmentId == segmentId; });
    if (it == rawEmbeddings.end()) return std::nullopt;
    RawEmbedding removed = *it;
    rawEmbeddings.erase(it);
    recalculateMainEmbedding();
    return removed;
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& newName) {
    std::vector<RawEmbedding> joined = rawEmbeddings;
    joined.insert(joined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
    if (joined.size() > kMaxRawEmbeddings) {
        std::stable_sort(joined.begin(), joined.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        joined.erase(joined.begin() + std::ptrdiff_t(kMaxRawEmbeddings), joined.end());
    }
    rawEmbeddings = std::move(joined);
    duration += other.duration;
    if (newName) name = *newName;
    recalculateMainEmbedding();
    updatedAt = std::chrono::system_clock::now();
    updateCount += other.updateCount;
}

SendableSpeaker Speaker::toSendable() const { return SendableSpeaker(*this); }

SendableSpeaker::SendableSpeaker(int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                                 SpeakerTimestamp createdAt, SpeakerTimestamp updatedAt)
    : id(id), name(std::move(name)), duration(duration), mainEmbedding(std::move(mainEmbedding)), createdAt(createdAt),
      updatedAt(updatedAt) {}

SendableSpeaker::SendableSpeaker(const Speaker& s)
    : SendableSpeaker(sendableSpeakerId(s.id()), s.name, s.duration, s.currentEmbedding, s.createdAt, s.updatedAt) {}

std::string SendableSpeaker::displayName() const { return name.empty() ? "Speaker #" + std::to_string(id) : name; }

void to_json(nlohmann::json& j, const RawEmbedding& raw) {
    j = nlohmann::json{{"segmentId", raw.segmentId.uuidString()},
                               {"embedding", raw.embedding},
                               {"timestamp", secondsSinceReferenceDate(raw.timestamp)}};
}

RawEmbedding rawEmbeddingFromJson(const nlohmann::json& j) {
    auto text = j.at("segmentId").get<std::string>();
    auto id = quill::UUID::fromString(text);
    if (!id) throw nlohmann::json::type_error::create(302, "segmentId is not a UUID: " + text, &j);
    return RawEmbedding::decoded(*id, j.at("embedding").get<std::vector<float>>(),
                                 timestampFromReferenceSeconds(j.at("timestamp").get<double>()));
}

void to_json(nlohmann::json& j, const Speaker& s) {
    nlohmann::json raws = nlohmann::json::array();
    for (const auto& r : s.rawEmbeddings) raws.push_back(r);
    j = nlohmann::json::object();
    j["id"] = s.id();
    j["name"] = s.name;
    j["currentEmbedding"] = s.currentEmbedding;
    j["duration"] = s.duration;
    j["createdAt"] = secondsSinceReferenceDate(s.createdAt);
    j["updatedAt"] = secondsSinceReferenceDate(s.updatedAt);
    j["updateCount"] = s.updateCount;
    j["rawEmbeddings"] = std::move(raws);
    j["isPermanent"] = s.isPermanent;
}

Speaker speakerFromJson(const nlohmann::json& j) {
    auto requireType = [&](const char* key, bool ok) {
        if (!ok) throw nlohmann::json::type_error::create(302, std::string("wrong type for key \"") + key + "\"", &j);
    };
    const auto& updateCount = j.at("updateCount");
    requireType("updateCount", updateCount.is_number_integer());
    const auto& permanent = j.at("isPermanent");
    requireType("isPermanent", permanent.is_boolean());
    const auto& rawArray = j.at("rawEmbeddings");
    requireType("rawEmbeddings", rawArray.is_array());
    std::vector<RawEmbedding> raws;
    for (const auto& r : rawArray) raws.push_back(rawEmbeddingFromJson(r));
    Speaker s(j.at("id").get<std::string>(), j.at("name").get<std::string>(), {}, j.at("duration").get<float>(),
              timestampFromReferenceSeconds(j.at("createdAt").get<double>()),
              timestampFromReferenceSeconds(j.at("updatedAt").get<double>()), permanent.get<bool>());
    s.currentEmbedding = j.at("currentEmbedding").get<std::vector<float>>();
    s.updateCount = updateCount.get<int64_t>();
    s.rawEmbeddings = std::move(raws);
    return s;
}

} // namespace brooksound
