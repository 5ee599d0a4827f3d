#include "Brooksound/TTS/LuxTTS/LuxTtsConstants.hpp"

#include <charconv>

namespace brooksound {

std::string LuxTtsConstants::decimalText(float value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // n: nan and inf stay as they are
    return text;
}

LuxTtsError LuxTtsError::downloadFailed(const std::string& message) {
    return {Kind::downloadFailed, "LuxTTS model download failed: " + message};
}
LuxTtsError LuxTtsError::modelFileNotFound(const std::string& relativePath) {
    return {Kind::modelFileNotFound, "LuxTTS model file not found: " + relativePath};
}
LuxTtsError LuxTtsError::corruptedModel(const std::string& name, const std::string& underlying) {
    return {Kind::corruptedModel, "LuxTTS model " + name + " failed to load: " + underlying};
}
LuxTtsError LuxTtsError::tokenizerFailed(const std::string& message) {
    return {Kind::tokenizerFailed, "LuxTTS tokenizer failure: " + message};
}
LuxTtsError LuxTtsError::invalidPromptAudio(const std::string& message) {
    return {Kind::invalidPromptAudio, "LuxTTS prompt audio invalid: " + message};
}
LuxTtsError LuxTtsError::inputTooLong(const std::string& message) {
    return {Kind::inputTooLong, "LuxTTS input exceeds the fixed model shape bucket: " + message};
}
LuxTtsError LuxTtsError::degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount) {
    return {Kind::degenerateDuration,
            "LuxTTS duration estimate is degenerate: features length " + std::to_string(featuresLength) +
                " < token count " + std::to_string(tokensCount) +
                " yields < 1 frame per token, which would collapse every frame onto the pad slot (prompt too "
                "short or too many tokens)"};
}
LuxTtsError LuxTtsError::inferenceFailed(const std::string& stage, const std::string& underlying) {
    return {Kind::inferenceFailed, "LuxTTS inference failed at " + stage + ": " + underlying};
}
LuxTtsError LuxTtsError::notInitialized() {
    return {Kind::notInitialized, "LuxTTS is not initialized. Call initialize() first."};
}

} // namespace brooksound
