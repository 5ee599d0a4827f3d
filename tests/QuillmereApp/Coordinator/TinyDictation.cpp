#include "TinyDictation.hpp"

#include <fstream>
#include <thread>

#include "../../Brooksound/ASR/TinyAsrFamily.hpp"
#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/Services/Audio/AudioFileUtilities.hpp"
#include "QuillmereApp/Storage/SessionAudioStore.hpp"
#include "QuillmereApp/Transcription/BrooksoundEngineAdapter.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionHTTPTransport.hpp"
#include "QuillmereApp/Transcription/TempAudioArtifactStore.hpp"
#include "QuillmereApp/Transcription/TranscriptionRoutingService.hpp"

namespace quillmere::testing {

namespace fs = std::filesystem;
using brooksound::AsrModelVersion;

const std::string kTinyDictationModel = "Brookworks/parakeet-tdt-0.6b-v2-coreml";

namespace {

class NoKeys final : public RemoteModelCredentialStore {
public:
    asio::awaitable<std::optional<std::string>> apiKey(std::string) override { co_return std::nullopt; }
    asio::awaitable<void> setAPIKey(std::string, std::string) override { co_return; }
    asio::awaitable<void> deleteAPIKey(std::string) override { co_return; }
};

void bindManagedClip(TranscriptionSessionCoordinatorDependencies& d, std::vector<float> clip,
                     std::vector<std::int64_t> cuts);

} // namespace

std::vector<float> helloWorldClip() {
    return asrtest::ToneClip().tone(0, 8000).tone(1, 8000).silence(8000).tone(2, 8000).samples;
}

TinyDictation::TinyDictation(fs::path dir, bool overridesApplicationSupport)
    : dir(std::move(dir)), overridesApplicationSupport_(overridesApplicationSupport),
      registry_("MODEL_REGISTRY_URL", hub_.baseURL()) {
    if (overridesApplicationSupport_) quill::setApplicationSupportOverride(this->dir / "data");
    fs::create_directories(this->dir / "tmp");
    quill::setProcessTemporaryDirectoryOverride(this->dir / "tmp");
    artifacts_ = std::make_shared<TempAudioArtifactStore>(this->dir / "tmp");
    audio_ = std::make_shared<SessionAudioStore>(this->dir / "Recordings");
    brooksound::ModelRegistry::setBaseURL(std::nullopt);
    const fs::path source = this->dir / "source";
    asrtest::writeTinyFamily(source, asrtest::helloOptions(AsrModelVersion::v2));
    const std::string repo = brooksound::repoRepositoryId(brooksound::versionRepo(AsrModelVersion::v2));
    hub_.addFolder(repo, "main", source);
    auto adapter = std::make_shared<BrooksoundEngineAdapter>(std::make_shared<ModelCatalogStore>(this->dir / "db.sqlite"),
                                                             BrooksoundEngineAdapter::Dependencies::live());
    auto backends = std::make_shared<BackendRegistry>(std::vector<std::shared_ptr<TranscriptionEngine>>{adapter});
    routing_ = std::make_shared<TranscriptionRoutingService>(
        backends, std::make_shared<RemoteTranscriptionService>(
                      std::make_shared<NoKeys>(), std::make_shared<URLSessionRemoteTranscriptionTransport>()));
}

TinyDictation::~TinyDictation() {
    quill::setProcessTemporaryDirectoryOverride(std::nullopt);
    if (overridesApplicationSupport_) quill::setApplicationSupportOverride(std::nullopt);
}

std::shared_ptr<TranscriptionSessionCoordinator> TinyDictation::makeCoordinator(std::shared_ptr<quill::Clock> clock) {
    auto r = routing_;
    TranscriptionSessionCoordinatorDependencies d(
        [r](FileTranscriptionRequest request) { return r->transcribeFile(std::move(request)); },
        [r](SampleTranscriptionRequest request) { return r->transcribeSamples(std::move(request)); });
    d.startRecording = []() -> asio::awaitable<fs::path> {
        const auto file = quill::processTemporaryDirectory() / ("recording-" + quill::UUID().uuidString() + ".wav");
        writeMonoSamplesToAudioFile(helloWorldClip(), file, 16000);
        co_return file;
    };
    auto artifacts = artifacts_;
    d.trackArtifact = [artifacts](fs::path file, quill::UUID id) { return artifacts->track(std::move(file), id); };
    d.cleanupArtifacts = [artifacts](quill::UUID id) { return artifacts->cleanup(id); };
    auto audio = audio_;
    d.persistSessionAudio = [audio](fs::path file, quill::UUID id) -> asio::awaitable<std::optional<SessionAudioFile>> {
        co_return co_await audio->persistSessionAudio(std::move(file), id);
    };
    d.deleteSessionAudio = [audio](quill::UUID id) { return audio->removeAudioFiles(id); };
    auto delivered = delivered_;
    d.deliver = [delivered](quill::UUID, std::string text, OutputMode, InsertTargetPreference,
                            std::optional<std::string>, bool) -> asio::awaitable<std::string> {
        {
            std::lock_guard lock(delivered->mutex);
            delivered->texts.push_back(text);
        }
        co_return std::string("Inserted");
    };
    bindManagedClip(d, managedClip_, managedCuts_);
    return std::make_shared<TranscriptionSessionCoordinator>(d, RealtimeChunkStreamLimits{}, std::move(clock));
}

void TinyDictation::setManagedClip(std::vector<float> clip, std::vector<std::int64_t> cuts) {
    managedClip_ = std::move(clip);
    managedCuts_ = std::move(cuts);
}

namespace {

RealtimeAudioChunk clipChunk(const std::vector<float>& clip, std::int64_t from, std::int64_t to,
                             RealtimeChunkCloseReason reason) {
    RealtimeAudioChunk chunk;
    chunk.samples.assign(clip.begin() + from, clip.begin() + to);
    chunk.startSamplePosition = from;
    chunk.endSamplePosition = to;
    chunk.startTimeSeconds = double(from) / 16000;
    chunk.endTimeSeconds = double(to) / 16000;
    chunk.metadata.closeReason = reason;
    return chunk;
}

struct ClipCapture {
    std::mutex mutex;
    std::optional<RecordingCaptureSessionConfiguration> configuration;
};

bool plansChunkedPreview(const RecordingCaptureSessionConfiguration& configuration) {
    return configuration.previewOptions &&
           configuration.previewOptions->previewStrategy == RealtimePreviewStrategy::chunkedModelPreview;
}

void bindManagedClip(TranscriptionSessionCoordinatorDependencies& d, std::vector<float> clip,
                     std::vector<std::int64_t> cuts) {
    auto state = std::make_shared<ClipCapture>();
    d.startManagedCapture = [state, clip, cuts](RecordingCaptureSessionConfiguration configuration,
                                                TranscriptionSessionCoordinatorDependencies::LevelCallback,
                                                TranscriptionSessionCoordinatorDependencies::ChunkCallback preview,
                                                TranscriptionSessionCoordinatorDependencies::ChunkCallback fast)
        -> asio::awaitable<void> {
        {
            std::lock_guard lock(state->mutex);
            state->configuration = configuration;
        }
        // A real capture writes the session file while it records: only the stop's own work is left for the stop.
        if (configuration.fullSessionAudioURL)
            writeMonoSamplesToAudioFile(clip, *configuration.fullSessionAudioURL, 16000);
        std::thread([&] {
            std::int64_t from = 0;
            for (auto to : cuts) {
                auto chunk = clipChunk(clip, from, to, RealtimeChunkCloseReason::speechEnd);
                if (configuration.fastChunkOptions) fast(chunk);
                if (plansChunkedPreview(configuration)) preview(chunk);
                from = to;
            }
        }).join();
        co_return;
    };
    d.stopManagedCapture = [state, clip, cuts]() -> asio::awaitable<RecordingCaptureStopResult> {
        std::optional<RecordingCaptureSessionConfiguration> configuration;
        {
            std::lock_guard lock(state->mutex);
            configuration = std::exchange(state->configuration, std::nullopt);
        }
        if (!configuration) throw std::runtime_error("managed capture is not running");
        RecordingCaptureStopResult result;
        if (configuration->fullSessionAudioURL) {
            result.fullSessionAudioURL = configuration->fullSessionAudioURL;
            result.fullSessionDurationSeconds = double(clip.size()) / 16000;
        }
        const std::int64_t from = cuts.empty() ? 0 : cuts.back();
        if (from < std::int64_t(clip.size())) {
            const auto rest = clipChunk(clip, from, std::int64_t(clip.size()), RealtimeChunkCloseReason::stopFlush);
            if (configuration->fastChunkOptions) result.fastChunkFlushedChunks.push_back(rest);
            if (plansChunkedPreview(*configuration)) result.previewFlushedChunks.push_back(rest);
        }
        co_return result;
    };
}

} // namespace

std::vector<std::string> TinyDictation::delivered() {
    std::lock_guard lock(delivered_->mutex);
    return delivered_->texts;
}

} // namespace quillmere::testing
