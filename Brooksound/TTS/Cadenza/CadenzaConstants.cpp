#include "Brooksound/TTS/Cadenza/CadenzaConstants.hpp"

#include <algorithm>

#include "Brooksound/Models/ModelNames.hpp"

namespace brooksound {

// The synthesizer buckets are the model names' capacities; a drift between the two would load missing files.
static_assert(std::size(ModelNames::Cadenza::capacities) == CadenzaConstants::bucketFrames.size());

std::string rawValue(CadenzaVariant variant) { return variant == CadenzaVariant::micro ? "micro" : "nano"; }

std::optional<CadenzaVariant> cadenzaVariant(std::string_view raw) {
    for (CadenzaVariant v : allCadenzaVariants) {
        if (rawValue(v) == raw) return v;
    }
    return std::nullopt;
}

Repo repo(CadenzaVariant variant) { return variant == CadenzaVariant::micro ? Repo::cadenzaMicro : Repo::cadenzaNano; }

CadenzaError CadenzaError::downloadFailed(const std::string& text) {
    return {Kind::downloadFailed, "Cadenza model download failed: " + text};
}
CadenzaError CadenzaError::modelFileNotFound(const std::string& fileName) {
    return {Kind::modelFileNotFound, "Cadenza model file not found: " + fileName};
}
CadenzaError CadenzaError::corruptedModel(const std::string& fileName, const std::string& detail) {
    return {Kind::corruptedModel, "Cadenza model " + fileName + " failed to load: " + detail};
}
CadenzaError CadenzaError::phonemizationFailed(const std::string& text) {
    return {Kind::phonemizationFailed, "Cadenza phonemization failed: " + text};
}
CadenzaError CadenzaError::inputProcessingFailed(const std::string& text) {
    return {Kind::inputProcessingFailed, "Cadenza input processing failed: " + text};
}
CadenzaError CadenzaError::durationOverflow(int frames, int largestBucket) {
    return {Kind::durationOverflow, "Predicted duration " + std::to_string(frames) +
                                        " frames exceeds the largest bucket (" + std::to_string(largestBucket) +
                                        "); shorten the input chunk."};
}
CadenzaError CadenzaError::predictionFailed(const std::string& text) {
    return {Kind::predictionFailed, "Cadenza model prediction failed: " + text};
}
CadenzaError CadenzaError::notInitialized() {
    return {Kind::notInitialized, "Cadenza backend is not initialized; call initialize() first."};
}

} // namespace brooksound
