#include "Brooksound/Vocabulary/ContextBiasingConstants.hpp"

#include <cerrno>
#include <clocale>
#include <cstdlib>

#include "Brooksound/Vocabulary/VocabularyText.hpp"

namespace brooksound::ContextBiasingConstants {

VocabSizeConfig vocabSizeConfig(int64_t termCount) {
    if (termCount <= smallVocabularyTermCount) return {0.5f, 4.5f};
    if (termCount <= largeVocabularyTermCount) return {0.55f, 4.5f};
    return {0.6f, 4.5f};
}

const Environment& processEnvironment() {
    static const Environment env = [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
    return env;
}

std::optional<int64_t> intFromEnvironment(const std::string& name, const Environment& env) {
    auto value = env(name);
    if (!value) return std::nullopt;
    return VocabularyText::decimalInteger(*value);
}

std::optional<float> floatFromEnvironment(const std::string& name, const Environment& env) {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    const char first = (*value)[0];
    if (first == ' ' || first == '\t' || first == '\n' || first == '\v' || first == '\f' || first == '\r' ||
        first == '\0')
        return std::nullopt;
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const char* begin = value->c_str();
    char* end = nullptr;
    float result = strtof_l(begin, &end, cLocale);
    if (end != begin + value->size()) return std::nullopt;
    return result;
}

std::optional<bool> boolFromEnvironment(const std::string& name, const Environment& env) {
    auto value = env(name);
    if (!value) return std::nullopt;
    const std::string lower = VocabularyText::lowercased(*value);
    if (lower == "1" || lower == "true" || lower == "yes" || lower == "on") return true;
    if (lower == "0" || lower == "false" || lower == "no" || lower == "off") return false;
    return std::nullopt;
}

int64_t cbwTaperPivotFromEnvironment(const Environment& env) {
    return intFromEnvironment("BROOK_CBW_TAPER_PIVOT", env).value_or(1);
}
float cbwTaperExponentFromEnvironment(const Environment& env) {
    return floatFromEnvironment("BROOK_CBW_TAPER_EXP", env).value_or(2.0f);
}
float spotterMinSimilarityFromEnvironment(const Environment& env) {
    return floatFromEnvironment("BROOK_SPOTTER_MIN_SIM", env).value_or(0.0f);
}
float spotterMinSimilarityMultiFromEnvironment(const Environment& env) {
    return floatFromEnvironment("BROOK_SPOTTER_MIN_SIM_MULTI", env).value_or(0.0f);
}
bool spotterRescueEnabledFromEnvironment(const Environment& env) {
    return boolFromEnvironment("BROOK_SPOTTER_RESCUE", env).value_or(true);
}

} // namespace brooksound::ContextBiasingConstants
