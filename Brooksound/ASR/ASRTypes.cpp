#include "Brooksound/ASR/ASRTypes.hpp"
#include <cmath>

namespace brooksound {

namespace {
const std::string kMark = "\u2581";

bool startsWithBoundary(const std::string& piece) {
    return piece.rfind(kMark, 0) == 0 || (!piece.empty() && piece[0] == ' ');
}

std::string dropBoundary(const std::string& piece) {
    if (piece.rfind(kMark, 0) == 0) return piece.substr(kMark.size());
    if (!piece.empty() && piece[0] == ' ') return piece.substr(1);
    return piece;
}

// Trims spaces and tabs (not newlines).
std::string trimHorizontal(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}
} // namespace

ASRConfig::ASRConfig(int64_t sampleRate_, TdtConfig tdtConfig_, int64_t encoderHiddenSize_,
                     int64_t parallelChunkConcurrency_, bool streamingEnabled_, int64_t streamingThreshold_,
                     std::optional<bool> melChunkContextOverride_, bool dualDecodeArbitration_, bool seamGapRepair_,
                     double seamGapRepairMinGapSeconds_)
    : sampleRate(sampleRate_), tdtConfig(std::move(tdtConfig_)), encoderHiddenSize(encoderHiddenSize_),
      parallelChunkConcurrency(std::max<int64_t>(1, parallelChunkConcurrency_)), streamingEnabled(streamingEnabled_),
      streamingThreshold(streamingThreshold_), melChunkContextOverride(melChunkContextOverride_),
      dualDecodeArbitration(dualDecodeArbitration_), seamGapRepair(seamGapRepair_),
      seamGapRepairMinGapSeconds(std::isnan(seamGapRepairMinGapSeconds_) || seamGapRepairMinGapSeconds_ < 0.5
                                     ? 0.5
                                     : seamGapRepairMinGapSeconds_) {}

ASRConfig ASRConfig::defaultConfig() {
    static const ASRConfig value{};
    return value;
}

std::vector<WordTiming> WordTiming::fromTokenTimings(const std::vector<TokenTiming>& tokens) {
    std::vector<WordTiming> words;
    std::string current;
    double start = 0, end = 0;
    auto flush = [&] {
        if (current.empty()) return;
        std::string trimmed = trimHorizontal(current);
        if (!trimmed.empty()) words.push_back({trimmed, start, end});
    };
    for (const auto& t : tokens) {
        if (t.token.empty() || t.token == "<blank>" || t.token == "<pad>") continue;
        if (!startsWithBoundary(t.token) && !current.empty()) {
            current += t.token;
            end = t.endTime;
            continue;
        }
        flush();
        current = dropBoundary(t.token);
        start = t.startTime;
        end = t.endTime;
    }
    flush();
    return words;
}

ASRResult ASRResult::replacingText(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
    ASRResult copy = *this;
    copy.text = std::move(newText);
    copy.ctcDetectedTerms = std::move(detected);
    copy.ctcAppliedTerms = std::move(applied);
    return copy;
}

void to_json(nlohmann::json& j, const TokenTiming& t) {
    j = {{"token", t.token}, {"tokenId", t.tokenId}, {"startTime", t.startTime}, {"endTime", t.endTime},
         {"confidence", t.confidence}};
}
void from_json(const nlohmann::json& j, TokenTiming& t) {
    t.token = j.at("token").get<std::string>();
    t.tokenId = j.at("tokenId").get<int64_t>();
    t.startTime = j.at("startTime").get<double>();
    t.endTime = j.at("endTime").get<double>();
    t.confidence = j.at("confidence").get<float>();
}
void to_json(nlohmann::json& j, const WordTiming& t) {
    j = {{"word", t.word}, {"startTime", t.startTime}, {"endTime", t.endTime}};
}
void from_json(const nlohmann::json& j, WordTiming& t) {
    t.word = j.at("word").get<std::string>();
    t.startTime = j.at("startTime").get<double>();
    t.endTime = j.at("endTime").get<double>();
}

namespace {
template <class T>
void readOptional(const nlohmann::json& j, const char* key, std::optional<T>& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        out.reset();
    } else {
        out = it->get<T>();
    }
}
} // namespace

void to_json(nlohmann::json& j, const ASRResult& r) {
    j = {{"text", r.text}, {"confidence", r.confidence}, {"duration", r.duration}, {"processingTime", r.processingTime}};
    if (r.tokenTimings) j["tokenTimings"] = *r.tokenTimings;
    if (r.performanceMetrics) j["performanceMetrics"] = *r.performanceMetrics;
    if (r.ctcDetectedTerms) j["ctcDetectedTerms"] = *r.ctcDetectedTerms;
    if (r.ctcAppliedTerms) j["ctcAppliedTerms"] = *r.ctcAppliedTerms;
}
void from_json(const nlohmann::json& j, ASRResult& r) {
    r.text = j.at("text").get<std::string>();
    r.confidence = j.at("confidence").get<float>();
    r.duration = j.at("duration").get<double>();
    r.processingTime = j.at("processingTime").get<double>();
    readOptional(j, "tokenTimings", r.tokenTimings);
    readOptional(j, "performanceMetrics", r.performanceMetrics);
    readOptional(j, "ctcDetectedTerms", r.ctcDetectedTerms);
    readOptional(j, "ctcAppliedTerms", r.ctcAppliedTerms);
}

ASRError ASRError::processingFailed(const std::string& m) {
    return {Kind::processingFailed, m, "ASR processing failed: " + m};
}
ASRError ASRError::unsupportedPlatform(const std::string& m) { return {Kind::unsupportedPlatform, m, m}; }
ASRError ASRError::streamingConversionFailed(const std::string& d) {
    return {Kind::streamingConversionFailed, d, "Streaming audio conversion failed: " + d};
}
ASRError ASRError::fileAccessFailed(const std::filesystem::path& p, const std::string& d) {
    return {Kind::fileAccessFailed, d, "Failed to access audio file at " + p.string() + ": " + d};
}
ASRError ASRError::encoderInstantiationFailed(const std::string& m) {
    return {Kind::encoderInstantiationFailed, m, "Encoder ANE program failed to instantiate: " + m};
}
ASRError ASRError::notInitialized() {
    return {Kind::notInitialized, "", "AsrManager not initialized. Call initialize() first."};
}
ASRError ASRError::invalidAudioData() {
    return {Kind::invalidAudioData, "", "Invalid audio data provided. Must be at least 300ms of 16kHz audio."};
}
ASRError ASRError::modelLoadFailed() { return {Kind::modelLoadFailed, "", "Failed to load Parakeet CoreML models."}; }
ASRError ASRError::modelCompilationFailed() {
    return {Kind::modelCompilationFailed, "", "CoreML model compilation failed after recovery attempts."};
}

} // namespace brooksound
