// A dictation and a file session on real parts: the tiny batch family from the fake hub on 127.0.0.1,
// the real routing, registry and engine, the real session audio and temporary artifact stores.
#include <fstream>

#include "../../Brooksound/ASR/TinyAsrFamily.hpp"
#include "../../Brooksound/Models/FakeHub.hpp"
#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "CoordinatorFixture.hpp"
#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "QuillmereApp/Models/ModelDescriptor.hpp"
#include "QuillmereApp/Storage/SessionAudioStore.hpp"
#include "QuillmereApp/Transcription/BrooksoundEngineAdapter.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionHTTPTransport.hpp"
#include "QuillmereApp/Transcription/TempAudioArtifactStore.hpp"
#include "QuillmereApp/Transcription/TranscriptionRoutingService.hpp"
#include "Support/TempDir.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;
using brooksound::AsrModelVersion;

const std::string kModel = "Brookworks/parakeet-tdt-0.6b-v2-coreml";

class NoKeys final : public RemoteModelCredentialStore {
public:
    asio::awaitable<std::optional<std::string>> apiKey(std::string) override { co_return std::nullopt; }
    asio::awaitable<void> setAPIKey(std::string, std::string) override { co_return; }
    asio::awaitable<void> deleteAPIKey(std::string) override { co_return; }
};

// "hello world": tones 0, 1, a pause, tone 2 (2 s).
std::vector<float> helloWorld() {
    return asrtest::ToneClip().tone(0, 8000).tone(1, 8000).silence(8000).tone(2, 8000).samples;
}

class CoordinatorEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setApplicationSupportOverride(dir / "data");
        fs::create_directories(dir / "tmp");
        quill::setProcessTemporaryDirectoryOverride(dir / "tmp");
        artifacts = std::make_shared<TempAudioArtifactStore>(dir / "tmp");
        brooksound::ModelRegistry::setBaseURL(std::nullopt);
        const fs::path source = dir / "source";
        asrtest::writeTinyFamily(source, asrtest::helloOptions(AsrModelVersion::v2));
        const std::string repo = brooksound::repoRepositoryId(brooksound::versionRepo(AsrModelVersion::v2));
        hub.addFolder(repo, "main", source);
        auto adapter = std::make_shared<BrooksoundEngineAdapter>(
            std::make_shared<ModelCatalogStore>(dir / "db.sqlite"), BrooksoundEngineAdapter::Dependencies::live());
        auto registry = std::make_shared<BackendRegistry>(std::vector<std::shared_ptr<TranscriptionEngine>>{adapter});
        routing = std::make_shared<TranscriptionRoutingService>(
            registry, std::make_shared<RemoteTranscriptionService>(
                          std::make_shared<NoKeys>(), std::make_shared<URLSessionRemoteTranscriptionTransport>()));
    }
    void TearDown() override {
        quill::setProcessTemporaryDirectoryOverride(std::nullopt);
        quill::setApplicationSupportOverride(std::nullopt);
    }

    // The record as the application binds it, with a scripted standard capture of the clip.
    std::shared_ptr<TranscriptionSessionCoordinator> makeCoordinator() {
        auto r = routing;
        TranscriptionSessionCoordinatorDependencies d(
            [r](FileTranscriptionRequest request) { return r->transcribeFile(std::move(request)); },
            [r](SampleTranscriptionRequest request) { return r->transcribeSamples(std::move(request)); });
        d.startRecording = []() -> asio::awaitable<fs::path> {
            const auto file = quill::processTemporaryDirectory() / ("recording-" + quill::UUID().uuidString() + ".wav");
            writeMonoSamplesToAudioFile(helloWorld(), file, 16000);
            co_return file;
        };
        auto artifacts = this->artifacts;
        d.trackArtifact = [artifacts](fs::path file, quill::UUID id) { return artifacts->track(std::move(file), id); };
        d.cleanupArtifacts = [artifacts](quill::UUID id) { return artifacts->cleanup(id); };
        auto audio = this->audio;
        d.persistSessionAudio = [audio](fs::path file,
                                        quill::UUID id) -> asio::awaitable<std::optional<SessionAudioFile>> {
            co_return co_await audio->persistSessionAudio(std::move(file), id);
        };
        d.deleteSessionAudio = [audio](quill::UUID id) { return audio->removeAudioFiles(id); };
        d.deliver = [this](quill::UUID, std::string text, OutputMode, InsertTargetPreference,
                           std::optional<std::string>, bool) -> asio::awaitable<std::string> {
            delivered.push_back(text);
            co_return std::string("Inserted");
        };
        return std::make_shared<TranscriptionSessionCoordinator>(d);
    }

    quill::testing::TempDir dir{"coordinator-e2e-"};
    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv noRegistry{"REGISTRY_URL", nullptr};
    quill::testing::ScopedEnv registry{"MODEL_REGISTRY_URL", hub.baseURL()};
    std::shared_ptr<TranscriptionRoutingService> routing;
    std::shared_ptr<TempAudioArtifactStore> artifacts;
    std::shared_ptr<SessionAudioStore> audio = std::make_shared<SessionAudioStore>(dir / "Recordings");
    std::vector<std::string> delivered;
};

struct Recorder final : SessionEventReceiver {
    std::mutex mutex;
    std::vector<SessionEvent> events;
    void handleSessionEvent(const SessionEvent& event) override {
        std::lock_guard lock(mutex);
        events.push_back(event);
    }
};

TEST_F(CoordinatorEndToEnd, DictationAndFileSessionGiveTheKnownWords) {
    auto coordinator = makeCoordinator();
    auto recorder = std::make_shared<Recorder>();
    SessionStartRequest request;
    request.target = ResolvedTranscriptionTarget::local(kModel);
    run([&]() {
        return coordinator->handleCommandWithEventSink(SessionCommand{SessionCommand::StartRecording{request}},
                                                       SessionEventSink{recorder});
    });
    run([&]() {
        return coordinator->handleCommandWithEventSink(
            SessionCommand{SessionCommand::StopRecording{request.sessionID, std::nullopt}}, SessionEventSink{recorder});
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
    EXPECT_EQ(delivered, std::vector<std::string>{"hello world"});
    ASSERT_TRUE(result->audioFile);
    const fs::path stored = dir / "Recordings" / result->audioFile->path;
    EXPECT_EQ(stored.filename(), request.sessionID.uuidString() + ".m4a");
    quill::audio::AudioFileReader reader(stored);
    EXPECT_NEAR(double(reader.length()) / reader.processingFormat().sampleRate, 2.0, 0.05);
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));

    // The same clip as a file session through the event-handler entry point.
    const auto file = dir / "tmp" / "clip.wav";
    writeMonoSamplesToAudioFile(helloWorld(), file, 16000);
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
