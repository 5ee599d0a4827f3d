#include "QuillmereApp/Session/TranscriptionStage.hpp"

#include "QuillmereApp/App/AppError.hpp"

namespace quillmere {

void to_json(Json& json, TranscriptionStageID id) { json = std::string(enumName(id)); }
void from_json(const Json& json, TranscriptionStageID& id) { id = decodeEnum<TranscriptionStageID>(json); }
void to_json(Json& json, TranscriptionFailureCategory category) { json = std::string(enumName(category)); }
void from_json(const Json& json, TranscriptionFailureCategory& category) {
    category = decodeEnum<TranscriptionFailureCategory>(json);
}

TranscriptionStageID stageID(TranscriptionStage stage) {
    switch (stage) {
    case TranscriptionStage::preparingAudio: return TranscriptionStageID::preparingAudio;
    case TranscriptionStage::transcribing: return TranscriptionStageID::transcribing;
    case TranscriptionStage::postProcessing: return TranscriptionStageID::postProcessing;
    case TranscriptionStage::delivering: return TranscriptionStageID::delivering;
    }
    return TranscriptionStageID::preparingAudio;
}

TranscriptionFailureCategory failureCategory(TranscriptionStage stage) {
    switch (stage) {
    case TranscriptionStage::preparingAudio: return TranscriptionFailureCategory::preparingAudio;
    case TranscriptionStage::transcribing: return TranscriptionFailureCategory::transcribing;
    case TranscriptionStage::postProcessing: return TranscriptionFailureCategory::postProcessing;
    case TranscriptionStage::delivering: return TranscriptionFailureCategory::delivering;
    }
    return TranscriptionFailureCategory::preparingAudio;
}

CategorizedTranscriptionError::CategorizedTranscriptionError(TranscriptionFailureCategory category, std::string message)
    : std::runtime_error(message), category_(category), message_(std::move(message)) {}

CategorizedTranscriptionError categorizedTranscriptionError(std::exception_ptr error,
                                                            TranscriptionFailureCategory runningStage) {
    try {
        std::rethrow_exception(error);
    } catch (const CategorizedTranscriptionError& categorized) {
        return categorized;
    } catch (const AppError& appError) {
        return {runningStage, appError.errorDescription()};
    } catch (const std::exception& other) {
        return {runningStage, other.what()};
    } catch (...) {
        return {runningStage, "Unknown error"};
    }
}

} // namespace quillmere
