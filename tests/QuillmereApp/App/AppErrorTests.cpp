#include <gtest/gtest.h>

#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Storage/JSONCoding.hpp"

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

TEST(StateNames, JSONIsTheSingleNameString) {
    EXPECT_EQ(nlohmann::json(SessionRuntimePhase::preparingAudio).dump(), "\"preparingAudio\"");
    EXPECT_EQ(nlohmann::json(AppFlowState::error).dump(), "\"error\"");
    EXPECT_EQ(nlohmann::json::parse("\"postProcessing\"").get<SessionRuntimePhase>(), SessionRuntimePhase::postProcessing);
    EXPECT_EQ(nlohmann::json::parse("\"postProcessing\"").get<AppFlowState>(), AppFlowState::postProcessing);
    for (const char* text : {"\"failed\"", "\"Idle\"", "3", "null", "[\"idle\"]"})
        EXPECT_THROW(nlohmann::json::parse(text).get<AppFlowState>(), JSONDecodingError) << text;
    for (const char* text : {"\"error\"", "\"\"", "0"})
        EXPECT_THROW(nlohmann::json::parse(text).get<SessionRuntimePhase>(), JSONDecodingError) << text;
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

#include "QuillmereApp/App/LanguagePicker.hpp"

TEST(LanguagePicker, AutoFirstThenRecommendedAndNoEmptySection) {
    auto onlyAuto = makeLanguagePickerSections({});
    ASSERT_EQ(onlyAuto.size(), 1u);
    EXPECT_EQ(onlyAuto[0].title, "Auto");
    ASSERT_EQ(onlyAuto[0].options.size(), 1u);
    EXPECT_EQ(onlyAuto[0].options[0].id(), "auto");

    auto both = makeLanguagePickerSections({TranscriptionLanguage("en"), TranscriptionLanguage("de")});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1].title, "Recommended");
    ASSERT_EQ(both[1].options.size(), 2u);
    EXPECT_EQ(both[1].options[1].id(), "de");
}

TEST(LanguagePicker, SectionsHashAndCompareByTheirContent) {
    LanguagePickerSection a{"Recommended", {{TranscriptionLanguage("en")}, {TranscriptionLanguage("fr")}}};
    LanguagePickerSection b = a;
    LanguagePickerSection reordered{"Recommended", {{TranscriptionLanguage("fr")}, {TranscriptionLanguage("en")}}};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<LanguagePickerSection>()(a), std::hash<LanguagePickerSection>()(b));
    EXPECT_FALSE(a == reordered);
    EXPECT_NE(std::hash<LanguagePickerSection>()(a), std::hash<LanguagePickerSection>()(reordered));
}
