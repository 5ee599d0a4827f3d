#include <gtest/gtest.h>

#include "QuillmereApp/Pipeline/PipelineStep.hpp"

namespace quillmere {
namespace {

using nlohmann::json;

TEST(PipelineRecordsTest, StepIDsAndSkipReasonsUseTheirStoredNames) {
    const std::vector<std::pair<PipelineStepID, const char*>> ids{
        {PipelineStepID::dictionary, "dictionary"},
        {PipelineStepID::findReplace, "findReplace"},
        {PipelineStepID::openAIRewrite, "openAIRewrite"},
    };
    for (const auto& [id, name] : ids) {
        EXPECT_EQ(json(id), json(name));
        EXPECT_EQ(json(name).get<PipelineStepID>(), id);
    }
    const std::vector<std::pair<PipelineStepSkipReason, const char*>> reasons{
        {PipelineStepSkipReason::disabled, "disabled"},
        {PipelineStepSkipReason::noRules, "noRules"},
        {PipelineStepSkipReason::missingCredential, "missingCredential"},
        {PipelineStepSkipReason::notApplicable, "notApplicable"},
    };
    for (const auto& [reason, name] : reasons) {
        EXPECT_EQ(json(reason), json(name));
        EXPECT_EQ(json(name).get<PipelineStepSkipReason>(), reason);
    }
}

TEST(PipelineRecordsTest, SkipAndFailureRecordsRoundTrip) {
    const PipelineStepSkip skip{PipelineStepID::openAIRewrite, PipelineStepSkipReason::missingCredential};
    EXPECT_EQ(json(skip), json::parse(R"({"stepID":"openAIRewrite","reason":"missingCredential"})"));
    EXPECT_EQ(json(skip).get<PipelineStepSkip>(), skip);

    const PipelineStepFailure failure{PipelineStepID::openAIRewrite, "Transcription failed: boom"};
    EXPECT_EQ(json(failure), json::parse(R"({"stepID":"openAIRewrite","message":"Transcription failed: boom"})"));
    EXPECT_EQ(json(failure).get<PipelineStepFailure>(), failure);
}

TEST(PipelineRecordsTest, ReadingTable) {
    struct Row {
        const char* name;
        const char* text;
        bool skip; // read as a skip record, else as a failure record
        bool reads;
    };
    const std::vector<Row> rows{
        {"skip with noRules", R"({"stepID":"dictionary","reason":"noRules"})", true, true},
        {"skip with an unknown reason", R"({"stepID":"dictionary","reason":"noRule"})", true, false},
        {"skip with an unknown step", R"({"stepID":"spelling","reason":"noRules"})", true, false},
        {"skip without reason", R"({"stepID":"dictionary"})", true, false},
        {"skip with a reason of the wrong type", R"({"stepID":"dictionary","reason":1})", true, false},
        {"failure with message", R"({"stepID":"findReplace","message":"bad"})", false, true},
        {"failure without message", R"({"stepID":"findReplace"})", false, false},
        {"failure without stepID", R"({"message":"bad"})", false, false},
    };
    for (const auto& row : rows) {
        const json value = json::parse(row.text);
        bool read = true;
        try {
            if (row.skip) {
                auto skip = value.get<PipelineStepSkip>();
                EXPECT_EQ(skip.reason, PipelineStepSkipReason::noRules) << row.name;
            } else {
                auto failure = value.get<PipelineStepFailure>();
                EXPECT_EQ(failure.message, "bad") << row.name;
            }
        } catch (const json::exception&) {
            read = false;
        }
        EXPECT_EQ(read, row.reads) << row.name;
    }
}

} // namespace
} // namespace quillmere
