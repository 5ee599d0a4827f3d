#include <gtest/gtest.h>

#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Session/TranscriptionStage.hpp"

namespace quillmere {
namespace {

TEST(TranscriptionStage, RawValuesInOrder) {
    const auto stages = allEnumCases<TranscriptionStageID>();
    const std::vector<std::string> stageNames = {"preparingAudio", "transcribing", "postProcessing", "delivering"};
    ASSERT_EQ(stages.size(), stageNames.size());
    for (std::size_t i = 0; i < stages.size(); ++i) {
        EXPECT_EQ(enumName(stages[i]), stageNames[i]);
        EXPECT_EQ(Json(stageNames[i]).get<TranscriptionStageID>(), stages[i]);
        EXPECT_EQ(Json(stages[i]), stageNames[i]);
    }
    const auto categories = allEnumCases<TranscriptionFailureCategory>();
    const std::vector<std::string> categoryNames = {"recording", "preparingAudio", "transcribing", "postProcessing",
                                                    "delivering"};
    ASSERT_EQ(categories.size(), categoryNames.size());
    for (std::size_t i = 0; i < categories.size(); ++i) EXPECT_EQ(enumName(categories[i]), categoryNames[i]);

    EXPECT_EQ(enumFromName<TranscriptionStageID>("Transcribing"), std::nullopt);
    EXPECT_ANY_THROW(Json("Transcribing").get<TranscriptionStageID>());
    EXPECT_EQ(enumFromName<TranscriptionFailureCategory>("recording"), TranscriptionFailureCategory::recording);
    EXPECT_EQ(enumFromName<TranscriptionStageID>("recording"), std::nullopt);
    EXPECT_ANY_THROW(Json("recording").get<TranscriptionStageID>());
    EXPECT_EQ(stageID(TranscriptionStage::postProcessing), TranscriptionStageID::postProcessing);
    EXPECT_EQ(failureCategory(TranscriptionStage::delivering), TranscriptionFailureCategory::delivering);
}

TEST(TranscriptionStage, CategorizingFailures) {
    auto kept = categorizedTranscriptionError(
        std::make_exception_ptr(CategorizedTranscriptionError(TranscriptionFailureCategory::transcribing, "no model")),
        TranscriptionFailureCategory::postProcessing);
    EXPECT_EQ(kept.category(), TranscriptionFailureCategory::transcribing);
    EXPECT_EQ(kept.message(), "no model");

    auto plain = categorizedTranscriptionError(std::make_exception_ptr(AppError::outputFailed("no focus")),
                                               TranscriptionFailureCategory::delivering);
    EXPECT_EQ(plain.category(), TranscriptionFailureCategory::delivering);
    EXPECT_EQ(plain.message(), AppError::outputFailed("no focus").errorDescription());
    EXPECT_STREQ(plain.what(), plain.message().c_str());

    auto other = categorizedTranscriptionError(std::make_exception_ptr(std::runtime_error("disk full")),
                                               TranscriptionFailureCategory::recording);
    EXPECT_EQ(other.category(), TranscriptionFailureCategory::recording);
    EXPECT_EQ(other.message(), "disk full");
}

} // namespace
} // namespace quillmere
