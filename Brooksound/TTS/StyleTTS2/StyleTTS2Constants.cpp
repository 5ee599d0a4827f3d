#include "Brooksound/TTS/StyleTTS2/StyleTTS2Constants.hpp"

namespace brooksound {

StyleTTS2Error StyleTTS2Error::modelFileNotFound(const std::string& fileName) {
    return {Kind::modelFileNotFound, "StyleTTS2 model file not found: " + fileName};
}
StyleTTS2Error StyleTTS2Error::corruptedModel(const std::string& fileName, const std::string& underlying) {
    return {Kind::corruptedModel, "StyleTTS2 model appears corrupted: " + fileName + " (" + underlying + ")"};
}
StyleTTS2Error StyleTTS2Error::downloadFailed(const std::string& detail) {
    return {Kind::downloadFailed, "StyleTTS2 download failed: " + detail};
}
StyleTTS2Error StyleTTS2Error::unsupportedReferenceAudio(const std::string& detail) {
    return {Kind::unsupportedReferenceAudio, "StyleTTS2 reference audio could not be loaded: " + detail};
}
StyleTTS2Error StyleTTS2Error::textTooLong(int tokenCount, int maxLength) {
    return {Kind::textTooLong, "Text produced " + std::to_string(tokenCount) + " tokens; StyleTTS2 max bucket holds " +
                                   std::to_string(maxLength) + "."};
}
StyleTTS2Error StyleTTS2Error::noBucketAvailable(int tokenCount) {
    return {Kind::noBucketAvailable, "No StyleTTS2 token-axis bucket fits " + std::to_string(tokenCount) +
                                         " tokens (max bucket = " +
                                         std::to_string(StyleTTS2Constants::tokenBuckets.back()) + ")."};
}
StyleTTS2Error StyleTTS2Error::phonemizationFailed(const std::string& detail) {
    return {Kind::phonemizationFailed, "StyleTTS2 phonemization failed: " + detail};
}
StyleTTS2Error StyleTTS2Error::inferenceFailed(const std::string& stage, const std::string& underlying) {
    return {Kind::inferenceFailed, "StyleTTS2 " + stage + " inference failed: " + underlying};
}
StyleTTS2Error StyleTTS2Error::invalidTensorShape(const std::string& stage, const std::string& expected,
                                                  const std::string& got) {
    return {Kind::invalidTensorShape,
            "StyleTTS2 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got};
}
StyleTTS2Error StyleTTS2Error::notInitialized() {
    return {Kind::notInitialized, "StyleTTS2 manager has not been initialized. Call initialize() first."};
}

} // namespace brooksound
