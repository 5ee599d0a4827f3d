#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "EngineTestSupport.hpp"
#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Transcription/TranscriptionRoutingService.hpp"
#include "Support/LoopbackHttpServer.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;
using enginetest::run;
using quill::testing::LoopbackRequest;
using quill::testing::LoopbackResponse;

namespace {

std::vector<std::string> filesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class MemoryKeys final : public RemoteModelCredentialStore {
public:
    asio::awaitable<std::optional<std::string>> apiKey(std::string) override { co_return std::string("sk-test"); }
    asio::awaitable<void> setAPIKey(std::string, std::string) override { co_return; }
    asio::awaitable<void> deleteAPIKey(std::string) override { co_return; }
};

// An engine that records what reached it.
class RecordingEngine final : public TranscriptionEngine {
public:
    const std::string& id() const override { return id_; }
    asio::awaitable<std::vector<ModelDescriptor>> availableModels() override {
        ModelDescriptor d;
        d.id = "local-model";
        d.engineID = id_;
        co_return std::vector<ModelDescriptor>{d};
    }
    asio::awaitable<std::vector<ModelDescriptor>> installedModels() override { co_return std::vector<ModelDescriptor>{}; }
    asio::awaitable<void> install(ModelDescriptor, ModelDownloadProgressHandler) override { co_return; }
    asio::awaitable<void> uninstall(ModelDescriptor) override { co_return; }
    asio::awaitable<bool> isModelLoaded(std::string) override { co_return true; }
    asio::awaitable<void> loadAndWarmUp(std::string) override { co_return; }
    asio::awaitable<void> setIdleReleaseInterval(int) override { co_return; }
    asio::awaitable<Transcript> transcribeFile(FileTranscriptionRequest request) override {
        lastFile = request.audioURL;
        co_return Transcript{"file text", "en", {}};
    }
    asio::awaitable<Transcript> transcribeSamples(SampleTranscriptionRequest request) override {
        lastSamples = request;
        co_return Transcript{"sample text", request.languageCode, {}};
    }
    std::string id_ = "brook";
    std::filesystem::path lastFile;
    std::optional<SampleTranscriptionRequest> lastSamples;
};

class RoutingTest : public ::testing::Test {
protected:
    void SetUp() override { quill::setProcessTemporaryDirectoryOverride(tmp.path()); }
    void TearDown() override { quill::setProcessTemporaryDirectoryOverride(std::nullopt); }

    SampleTranscriptionRequest remoteSamples(RemoteTranscriptionProvider provider) {
        RemoteTranscriptionTarget target{quill::UUID(), provider, server.baseURL() + "/api", "whisper-1", "remote-transcription.x"};
        return {quill::UUID(), std::vector<float>(1600, 0.1f), 16000, ResolvedTranscriptionTarget::remote(target), "en", {}};
    }

    quill::testing::TempDir tmp{"engine-routing-tmp-"};
    std::mutex mutex;
    std::vector<std::vector<std::string>> filesDuringCalls;
    std::function<LoopbackResponse()> answer = [] { return LoopbackResponse::text(200, R"({"text":"remote text"})", "application/json"); };
    quill::testing::LoopbackHttpServer server{[this](const LoopbackRequest&) {
        {
            std::lock_guard lock(mutex);
            filesDuringCalls.push_back(filesIn(tmp.path()));
        }
        return answer();
    }};
    std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
    TranscriptionRoutingService routing{std::make_shared<BackendRegistry>(std::vector<std::shared_ptr<TranscriptionEngine>>{engine}),
                                        std::make_shared<RemoteTranscriptionService>(
                                            std::make_shared<MemoryKeys>(), std::make_shared<URLSessionRemoteTranscriptionTransport>())};
};

} // namespace

TEST_F(RoutingTest, TemporaryAudioFileIsNamedByTheRequest) {
    SampleTranscriptionRequest request{quill::UUID(), {0.25f, -0.5f, 0.75f}, 48000, ResolvedTranscriptionTarget::local("m"), std::nullopt, {}};
    const auto file = request.writeTemporaryAudioFile("quillmere-samples-");
    EXPECT_EQ(file, tmp.path() / ("quillmere-samples-" + request.id.uuidString() + ".wav"));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    quill::audio::AudioFileReader reader(file);
    EXPECT_EQ(reader.length(), 3);
    EXPECT_EQ(reader.processingFormat().sampleRate, 48000);
    EXPECT_EQ(reader.processingFormat().channelCount, 1);
    EXPECT_EQ(reader.codecName(), "pcm_f32le");
}

TEST_F(RoutingTest, UnwritableSamplesLeaveNoFile) {
    for (auto [samples, rate, message] : {std::tuple{std::vector<float>{}, 16000.0, "Realtime chunk is empty."},
                                          std::tuple{std::vector<float>{0.1f}, 0.0, "Realtime chunk has invalid sample rate."}}) {
        SampleTranscriptionRequest request{quill::UUID(), samples, rate, ResolvedTranscriptionTarget::local("m"), std::nullopt, {}};
        try {
            request.writeTemporaryAudioFile("quillmere-samples-");
            ADD_FAILURE();
        } catch (const AppError& error) {
            EXPECT_EQ(error.kind(), AppError::Kind::recordingFailed);
            EXPECT_EQ(error.message(), message);
        }
        EXPECT_TRUE(filesIn(tmp.path()).empty());
    }
}

TEST_F(RoutingTest, LocalRequestsGoToTheRegistryUnchanged) {
    SampleTranscriptionRequest request{quill::UUID(), {0.1f, 0.2f}, 16000, ResolvedTranscriptionTarget::local("local-model"), "de", {{"Quill", {}}}};
    auto [backend, transcript] = run(routing.transcribeSamples(request));
    EXPECT_EQ(backend, "brook");
    EXPECT_EQ(transcript.text, "sample text");
    ASSERT_TRUE(engine->lastSamples);
    EXPECT_EQ(engine->lastSamples->id, request.id);
    EXPECT_EQ(engine->lastSamples->samples, request.samples);
    EXPECT_EQ(engine->lastSamples->languageCode, std::optional<std::string>("de"));
    EXPECT_EQ(engine->lastSamples->customVocabulary.size(), 1u);
    EXPECT_TRUE(filesIn(tmp.path()).empty());
    EXPECT_EQ(server.requestCount(), 0u);

    FileTranscriptionRequest file{"/audio/clip.wav", ResolvedTranscriptionTarget::local("local-model"), std::nullopt, {}};
    EXPECT_EQ(run(routing.transcribeFile(file)).first, "brook");
    EXPECT_EQ(engine->lastFile, "/audio/clip.wav");
}

TEST_F(RoutingTest, RemoteSamplesGoThroughATemporaryFileThatNeverOutlivesTheCall) {
    auto request = remoteSamples(RemoteTranscriptionProvider::openRouter);
    auto [backend, transcript] = run(routing.transcribeSamples(request));
    EXPECT_EQ(backend, "remote.openrouter");
    EXPECT_EQ(transcript.text, "remote text");
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(filesDuringCalls.size(), 1u);
        const auto& during = filesDuringCalls[0];
        EXPECT_NE(std::find(during.begin(), during.end(), "quillmere-samples-" + request.id.uuidString() + ".wav"), during.end());
    }
    EXPECT_TRUE(filesIn(tmp.path()).empty());

    answer = [] { return LoopbackResponse::text(500, R"({"error":{"message":"down"}})", "application/json"); };
    EXPECT_ANY_THROW(run(routing.transcribeSamples(remoteSamples(RemoteTranscriptionProvider::openRouter))));
    EXPECT_TRUE(filesIn(tmp.path()).empty());
}

TEST_F(RoutingTest, CancelledRemoteCallRemovesItsSampleFile) {
    std::promise<void> release;
    auto released = release.get_future().share();
    answer = [released] {
        released.wait();
        return LoopbackResponse::text(200, R"({"text":"late"})", "application/json");
    };
    auto task = enginetest::start(routing.transcribeSamples(remoteSamples(RemoteTranscriptionProvider::openAI)));
    ASSERT_TRUE(enginetest::eventually([&] { return server.requestCount() == 1; }));
    task.cancel();
    EXPECT_THROW(task.get(), quill::CancellationError);
    EXPECT_TRUE(filesIn(tmp.path()).empty());
    release.set_value();
}

TEST_F(RoutingTest, RemoteBackendIDsFollowTheProvider) {
    EXPECT_EQ(TranscriptionRoutingService::remoteBackendID(RemoteTranscriptionProvider::openAI), "remote.openai");
    EXPECT_EQ(TranscriptionRoutingService::remoteBackendID(RemoteTranscriptionProvider::openRouter), "remote.openrouter");
    EXPECT_EQ(TranscriptionRoutingService::remoteBackendID(RemoteTranscriptionProvider::gemini), "remote.gemini");
}
