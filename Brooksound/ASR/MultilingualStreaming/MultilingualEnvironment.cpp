#include "Brooksound/ASR/MultilingualStreaming/MultilingualEnvironment.hpp"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>

#include "Brooksound/ASR/MultilingualStreaming/AsciiCase.hpp"

namespace brooksound::MultilingualEnvironment {

namespace {
std::optional<std::string> processValue(const char* key) {
    const char* v = std::getenv(key);
    return v ? std::optional<std::string>(v) : std::nullopt;
}
}  // namespace

quill::ml::MLModelConfiguration computeUnitsFromEnvironment(const std::string& key,
                                                            const quill::ml::MLModelConfiguration& base,
                                                            const AppLogger& logger, const Environment& env) {
    const auto value = env(key);
    if (!value) return base;
    const std::string v = asciiUppercased(*value);
    std::optional<quill::ml::MLComputeUnits> units;
    if (v == "CPU" || v == "CPU_ONLY") units = quill::ml::MLComputeUnits::cpuOnly;
    else if (v == "CPU_AND_GPU") units = quill::ml::MLComputeUnits::cpuAndGPU;
    else if (v == "ALL") units = quill::ml::MLComputeUnits::all;
    else if (v == "CPU_AND_NE") units = quill::ml::MLComputeUnits::cpuAndNeuralEngine;
    if (!units) {
        logger.warning("Unknown value for " + key + ": " + v + "; ignoring");
        return base;
    }
    quill::ml::MLModelConfiguration fresh;
    fresh.computeUnits = *units;
    logger.info(key + "=" + v + " \u2192 MLComputeUnits." + std::to_string(int(*units)));
    return fresh;
}

bool isExplicitlyDisabledValue(const std::optional<std::string>& value) {
    if (!value) return false;
    const std::string v = asciiLowercased(*value);
    return v == "0" || v == "false" || v == "no";
}

std::optional<float> parseStrictFloat(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const char first = text.front();
    if (first == ' ' || first == '\t' || first == '\n' || first == '\v' || first == '\f' || first == '\r')
        return std::nullopt;
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    char* end = nullptr;
    const float v = strtof_l(text.c_str(), &end, cLocale);
    if (end == text.c_str() || *end != '\0') return std::nullopt;
    return v;
}

float vadRmsThresholdFromEnvironment(const Environment& env) {
    const auto value = env("BROOKSOUND_VAD_RMS_THRESHOLD");
    if (!value) return 0;
    const auto v = parseStrictFloat(*value);
    return v && *v > 0 && *v < 1 ? *v : 0;
}

int64_t vadHangoverChunksFromEnvironment(const Environment& env) {
    const auto value = env("BROOKSOUND_VAD_HANGOVER_CHUNKS");
    if (!value || value->empty()) return 2;
    std::string_view digits = *value;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return 2;
    int64_t parsed = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    if (ec != std::errc() || end != digits.data() + digits.size()) return 2;
    if (negative) parsed = -parsed;
    return parsed > 0 ? parsed : 2;
}

float rescueRmsThresholdFromEnvironment(const Environment& env) {
    const auto value = env("BROOKSOUND_RESCUE_RMS_THRESHOLD");
    if (!value) return 0.0025f;
    return parseStrictFloat(*value).value_or(0.0025f);
}

bool blankRescueEnabledFromEnvironment(const Environment& env) {
    const auto value = env("BROOKSOUND_DISABLE_BLANK_RESCUE");
    if (!value) return true;
    return isExplicitlyDisabledValue(value);
}

bool biasLogEnabledFromEnvironment(const Environment& env) {
    const auto value = env("BROOKSOUND_BIAS_LOG");
    if (!value || value->empty()) return false;
    const std::string v = asciiLowercased(*value);
    return v != "0" && v != "false";
}

ProcessSettings ProcessSettings::fromEnvironment(const Environment& env) {
    return {vadRmsThresholdFromEnvironment(env), vadHangoverChunksFromEnvironment(env),
            rescueRmsThresholdFromEnvironment(env), blankRescueEnabledFromEnvironment(env),
            biasLogEnabledFromEnvironment(env)};
}

const ProcessSettings& ProcessSettings::process() {
    static const ProcessSettings settings = fromEnvironment(ContextBiasingConstants::processEnvironment());
    return settings;
}

bool smartSpeculativeAllowed() {
    return !isExplicitlyDisabledValue(processValue("BROOKSOUND_ENABLE_SMART_SPECULATIVE"));
}
bool tripleStageDisabled() { return processValue("BROOKSOUND_DISABLE_TRIPLE_STAGE").has_value(); }
bool tokenPreallocDisabled() { return processValue("BROOKSOUND_DISABLE_TOKEN_PREALLOC").has_value(); }

}  // namespace brooksound::MultilingualEnvironment
