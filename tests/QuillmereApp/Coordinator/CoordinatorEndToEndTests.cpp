// A dictation and a file session on real parts (see TinyDictation).
#include "CoordinatorFixture.hpp"
#include "Platform/Audio/AudioFileReader.hpp"
#include "TinyDictation.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;

class CoordinatorEndToEnd : public ::testing::Test {
protected:
    std::shared_ptr<TranscriptionSessionCoordinator> makeCoordinator() { return bindings.makeCoordinator(); }

    quill::testing::TempDir dir{"coordinator-e2e-"};
    TinyDictation bindings{dir.path()};
};

struct Recorder final {
    std::mutex mutex;
    std::vector<SessionEvent> events;
    void handleSessionEvent(const SessionEvent& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
};

TEST_F(CoordinatorEndToEnd, DictationAndFileSessionGiveTheKnownWords) {
    auto coordinator = makeCoordinator();
    auto recorder = std::make_shared<Recorder>();
    SessionStartRequest request;
    request.target = ResolvedTranscriptionTarget::local(kTinyDictationModel);
    run([&]() {
        return coordinator->handleCommandWithEventSink(SessionCommand{SessionCommand::StartRecording{request}},
                                                       eventSinkFor<Recorder>(recorder));
    });
    run([&]() {
        return coordinator->handleCommandWithEventSink(
            SessionCommand{SessionCommand::StopRecording{request.sessionID, std::nullopt}}, eventSinkFor<Recorder>(recorder));
    });
    std::vector<TranscriptionStage> stages;
    std::optional<TranscriptionSessionResult> result;
    ASSERT_FALSE(recorder->events.empty());
    EXPECT_TRUE(std::holds_alternative<SessionEvent::Started>(recorder->events.front().value));
    for (const auto& event : recorder->events) {
        if (auto* stage = std::get_if<SessionEvent::StageChanged>(&event.value)) stages.push_back(stage->stage);
        if (auto* completed = std::get_if<SessionEvent::Completed>(&event.value)) result = completed->result;
        if (auto* failed = std::get_if<SessionEvent::Failed>(&event.value)) {
            try {
                std::rethrow_exception(failed->error);
            } catch (const std::exception& error) {
                FAIL() << error.what();
            }
        }
    }
    EXPECT_EQ(stages.size(), 4u);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rawTranscript, "hello world");
    EXPECT_EQ(result->backendID, "brook");
    EXPECT_EQ(bindings.delivered(), std::vector<std::string>{"hello world"});
    ASSERT_TRUE(result->audioFile);
    const fs::path stored = dir / "Recordings" / result->audioFile->path;
    EXPECT_EQ(stored.filename(), request.sessionID.uuidString() + ".m4a");
    quill::audio::AudioFileReader reader(stored);
    EXPECT_NEAR(double(reader.length()) / reader.processingFormat().sampleRate, 2.0, 0.05);
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));

    // The same clip as a file session through the event-handler entry point.
    const auto file = dir / "tmp" / "clip.wav";
    writeMonoSamplesToAudioFile(helloWorldClip(), file, 16000);
    SessionFileRequest fileRequest;
    fileRequest.audioURL = file;
    fileRequest.target = request.target;
    auto collector = std::make_shared<SessionOutcomeCollector>();
    TranscriptionSessionCoordinator::StageCallback none = [](TranscriptionStage) -> asio::awaitable<void> {
        co_return;
    };
    run([&]() {
        return coordinator->handleCommandWithEventHandler(SessionCommand{SessionCommand::TranscribeFile{fileRequest}},
                                                          none, collector);
    });
    auto outcome = run([&]() { return collector->outcome(); });
    const auto fileResult = SessionOutcomeCollector::resultOrThrow(outcome);
    EXPECT_EQ(fileResult.rawTranscript, "hello world");
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

} // namespace
} // namespace quillmere::testing
