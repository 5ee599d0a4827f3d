#pragma once
#include <array>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "QuillmereApp/Support/EnumNames.hpp"

namespace quillmere {

// The stages of finishing a session, in the order they are reported.
enum class TranscriptionStage { preparingAudio, transcribing, postProcessing, delivering };

// The key of stage durations; stored as its case name.
enum class TranscriptionStageID { preparingAudio, transcribing, postProcessing, delivering };
template <> struct EnumNames<TranscriptionStageID> {
    static constexpr std::array<std::pair<TranscriptionStageID, std::string_view>, 4> cases{{
        {TranscriptionStageID::preparingAudio, "preparingAudio"},
        {TranscriptionStageID::transcribing, "transcribing"},
        {TranscriptionStageID::postProcessing, "postProcessing"},
        {TranscriptionStageID::delivering, "delivering"}}};
};

// Where a session failed; stored as its case name.
enum class TranscriptionFailureCategory { recording, preparingAudio, transcribing, postProcessing, delivering };
template <> struct EnumNames<TranscriptionFailureCategory> {
    static constexpr std::array<std::pair<TranscriptionFailureCategory, std::string_view>, 5> cases{{
        {TranscriptionFailureCategory::recording, "recording"},
        {TranscriptionFailureCategory::preparingAudio, "preparingAudio"},
        {TranscriptionFailureCategory::transcribing, "transcribing"},
        {TranscriptionFailureCategory::postProcessing, "postProcessing"},
        {TranscriptionFailureCategory::delivering, "delivering"}}};
};

// Reading takes exactly one of the raw strings; anything else is a data error.
void to_json(Json& json, TranscriptionStageID id);
void from_json(const Json& json, TranscriptionStageID& id);
void to_json(Json& json, TranscriptionFailureCategory category);
void from_json(const Json& json, TranscriptionFailureCategory& category);

TranscriptionStageID stageID(TranscriptionStage stage);
TranscriptionFailureCategory failureCategory(TranscriptionStage stage);

// A session failure with the stage it happened in; the message is the text shown to the user.
class CategorizedTranscriptionError : public std::runtime_error {
public:
    CategorizedTranscriptionError(TranscriptionFailureCategory category, std::string message);
    TranscriptionFailureCategory category() const { return category_; }
    const std::string& message() const { return message_; }

private:
    TranscriptionFailureCategory category_;
    std::string message_;
};

// A categorized error passes unchanged; any other takes the running stage's category and its
// user-facing description (AppError's errorDescription, else what()).
CategorizedTranscriptionError categorizedTranscriptionError(std::exception_ptr error,
                                                            TranscriptionFailureCategory runningStage);

} // namespace quillmere
