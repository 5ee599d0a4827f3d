#include <gtest/gtest.h>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Session/SessionCommands.hpp"

namespace quillmere {
namespace {

using Outcome = std::optional<SessionOutcomeCollector::Outcome>;

Outcome collect(std::vector<SessionEvent> events, std::vector<TranscriptionStage>* stages) {
    SessionOutcomeCollector collector;
    return quill::spawn([&]() -> asio::awaitable<Outcome> {
               SessionOutcomeCollector::StageCallback onStage = [stages](TranscriptionStage stage) -> asio::awaitable<void> {
                   stages->push_back(stage);
                   co_return;
               };
               for (auto& event : events) co_await collector.handle(event, onStage);
               co_return co_await collector.outcome();
           })
        .get();
}

TEST(SessionOutcomeCollector, KeepsOnlyTheLastOutcomeAndForwardsStages) {
    const quill::UUID id;
    std::vector<TranscriptionStage> stages;
    auto none = collect({{SessionEvent::Started{id, std::nullopt}},
                         {SessionEvent::RecordingLevelChanged{id, 0.4}},
                         {SessionEvent::RealtimePreviewChanged{id, {}}},
                         {SessionEvent::StageChanged{id, TranscriptionStage::transcribing}},
                         {SessionEvent::StageChanged{id, TranscriptionStage::postProcessing}}},
                        &stages);
    EXPECT_FALSE(none);
    EXPECT_EQ(stages, (std::vector<TranscriptionStage>{TranscriptionStage::transcribing, TranscriptionStage::postProcessing}));
    try {
        SessionOutcomeCollector::resultOrThrow(none);
        ADD_FAILURE();
    } catch (const AppError& error) {
        EXPECT_EQ(error.errorDescription(), "Transcription failed: The transcription session ended without a result");
    }

    TranscriptionSessionResult result;
    result.sessionID = id;
    result.processedTranscript = "done";
    const auto failure = std::make_exception_ptr(
        CategorizedTranscriptionError(TranscriptionFailureCategory::delivering, "no target"));
    stages.clear();
    auto lastCompleted = collect({{SessionEvent::Failed{id, SessionFailureOrigin::finish, failure}},
                                  {SessionEvent::Completed{result}}},
                                 &stages);
    ASSERT_TRUE(lastCompleted);
    EXPECT_EQ(SessionOutcomeCollector::resultOrThrow(lastCompleted).processedTranscript, "done");

    auto lastFailed = collect({{SessionEvent::Completed{result}},
                               {SessionEvent::Failed{id, SessionFailureOrigin::finish, failure}}},
                              &stages);
    EXPECT_THROW(SessionOutcomeCollector::resultOrThrow(lastFailed), CategorizedTranscriptionError);
    EXPECT_TRUE(stages.empty());
}

TEST(SessionFileRequest, OutputEquality) {
    using Output = SessionFileRequest::Output;
    DeliveryPlan clipboard{OutputMode::clipboardOnly, InsertTargetPreference::currentField, true};
    EXPECT_EQ(Output(SessionFileRequest::Review{}), Output(SessionFileRequest::Review{}));
    EXPECT_EQ(Output(SessionFileRequest::Deliver{clipboard}), Output(SessionFileRequest::Deliver{clipboard}));
    EXPECT_NE(Output(SessionFileRequest::Deliver{clipboard}), Output(SessionFileRequest::Deliver{DeliveryPlan{}}));
    EXPECT_NE(Output(SessionFileRequest::Deliver{clipboard}), Output(SessionFileRequest::Review{}));

    SessionStartRequest a;
    SessionStartRequest b = a;
    EXPECT_EQ(a, b);
    b.deliveryPlan.smartPunctuationEnabled = false;
    EXPECT_NE(a, b);
}

} // namespace
} // namespace quillmere
