#include <gtest/gtest.h>

#include "QuillmereApp/App/AppError.hpp"

using namespace quillmere;

struct DescriptionCase {
    AppError error;
    std::string description;
};

class AppErrorDescription : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(AppErrorDescription, IsTheUserText) {
    EXPECT_EQ(GetParam().error.errorDescription(), GetParam().description);
    EXPECT_STREQ(GetParam().error.what(), GetParam().description.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Table, AppErrorDescription,
    ::testing::Values(
        DescriptionCase{AppError::recordingFailed("Unable to start recorder"), "Recording failed: Unable to start recorder"},
        DescriptionCase{AppError::emptyTranscript("x"), "Transcription failed: x"},
        DescriptionCase{AppError::transcriptionFailed("x"), "Transcription failed: x"},
        DescriptionCase{AppError::permissionDenied(""), "Permission denied: "},
        DescriptionCase{AppError::permissionDenied("Microphone"), "Permission denied: Microphone"},
        DescriptionCase{AppError::outputFailed("no focus."), "Output delivery failed: no focus."},
        DescriptionCase{AppError::invalidState(), "Action not available in current state"},
        DescriptionCase{AppError::recordingOverrun(),
                        "Recording stopped because audio processing could not keep up with realtime input. The valid "
                        "audio captured before the overrun was finalized."}));

TEST(AppError, EqualityComparesCaseAndMessage) {
    EXPECT_EQ(AppError::transcriptionFailed("a"), AppError::transcriptionFailed("a"));
    EXPECT_FALSE(AppError::transcriptionFailed("a") == AppError::emptyTranscript("a"));
}

TEST(StateNames, DecodeExactNamesOnly) {
    EXPECT_EQ(sessionRuntimePhaseFromString("postProcessing"), SessionRuntimePhase::postProcessing);
    EXPECT_EQ(appFlowStateFromString("postProcessing"), AppFlowState::postProcessing);
    EXPECT_FALSE(appFlowStateFromString("failed"));
    EXPECT_FALSE(sessionRuntimePhaseFromString("error"));
    EXPECT_FALSE(appFlowStateFromString("Idle"));
    for (auto s : {AppFlowState::idle, AppFlowState::error, AppFlowState::delivering}) {
        EXPECT_EQ(appFlowStateFromString(toString(s)), s);
    }
}

TEST(StateNames, FlowStateFollowsThePhase) {
    using P = SessionRuntimePhase;
    using F = AppFlowState;
    const std::vector<std::pair<std::optional<P>, F>> table{
        {std::nullopt, F::idle},          {P::recording, F::recording},          {P::preparingAudio, F::transcribing},
        {P::transcribing, F::transcribing}, {P::postProcessing, F::postProcessing}, {P::delivering, F::delivering},
        {P::completed, F::completed},     {P::failed, F::error}};
    for (const auto& [phase, flow] : table) EXPECT_EQ(flowState(phase), flow);
}
