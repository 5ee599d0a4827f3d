// What a file session costs on top of the recognizer: in one process, 50 file sessions of a 2 s clip
// through the coordinator (real routing, registry and engine) and 50 direct recognizer transcriptions of
// the same clip, on the tiny model family.
//   session_overhead_vs_asr = median session seconds / median direct seconds (target <= 1.2)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "Brooksound/ASR/AsrManager.hpp"
#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/ASR/TinyAsrFamily.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/Models/ModelDescriptor.hpp"
#include "QuillmereApp/Services/Audio/AudioFileUtilities.hpp"
#include "QuillmereApp/Session/TranscriptionSessionCoordinator.hpp"
#include "QuillmereApp/Transcription/BrooksoundEngineAdapter.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionHTTPTransport.hpp"
#include "QuillmereApp/Transcription/TranscriptionRoutingService.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;
namespace fs = std::filesystem;
using brooksound::AsrModelVersion;

namespace {

constexpr int kRuns = 50;
const std::string kModel = "Brookworks/parakeet-tdt-0.6b-v2-coreml";

class NoKeys final : public RemoteModelCredentialStore {
public:
    asio::awaitable<std::optional<std::string>> apiKey(std::string) override { co_return std::nullopt; }
    asio::awaitable<void> setAPIKey(std::string, std::string) override { co_return; }
    asio::awaitable<void> deleteAPIKey(std::string) override { co_return; }
};

template <typename F>
double secondsOf(F&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main() {
    quill::testing::TempDir dir("coordinator-bench-");
    quill::setApplicationSupportOverride(dir / "data");
    const auto options = asrtest::helloOptions(AsrModelVersion::v2);
    const fs::path models = brooksound::AsrModels::defaultCacheDirectory(AsrModelVersion::v2);
    asrtest::writeTinyFamily(models, options);
    // 2 s: tones 0, 1, a pause, tone 2.
    const auto samples = asrtest::ToneClip().tone(0, 8000).tone(1, 8000).silence(8000).tone(2, 8000).samples;
    const fs::path clip = dir / "clip.wav";
    writeMonoSamplesToAudioFile(samples, clip, 16000);

    auto asr = std::make_shared<brooksound::AsrManager>();
    quill::runBlocking([&]() { return asr->initialize(asrtest::loadTinyFamily(models, options)); });

    auto adapter = std::make_shared<BrooksoundEngineAdapter>(std::make_shared<ModelCatalogStore>(dir / "db.sqlite"),
                                                             BrooksoundEngineAdapter::Dependencies::live());
    auto registry = std::make_shared<BackendRegistry>(std::vector<std::shared_ptr<TranscriptionEngine>>{adapter});
    auto routing = std::make_shared<TranscriptionRoutingService>(
        registry, std::make_shared<RemoteTranscriptionService>(std::make_shared<NoKeys>(),
                                                               std::make_shared<URLSessionRemoteTranscriptionTransport>()));
    TranscriptionSessionCoordinatorDependencies dependencies(
        [routing](FileTranscriptionRequest request) { return routing->transcribeFile(std::move(request)); },
        [routing](SampleTranscriptionRequest request) { return routing->transcribeSamples(std::move(request)); });
    auto coordinator = std::make_shared<TranscriptionSessionCoordinator>(dependencies);

    auto session = [&]() {
        SessionFileRequest request;
        request.audioURL = clip;
        request.target = ResolvedTranscriptionTarget::local(kModel);
        auto collector = std::make_shared<SessionOutcomeCollector>();
        TranscriptionSessionCoordinator::StageCallback none = [](TranscriptionStage) -> asio::awaitable<void> {
            co_return;
        };
        SessionCommand command{SessionCommand::TranscribeFile{request}};
        quill::runBlocking([&]() { return coordinator->handleCommandWithEventHandler(command, none, collector); });
        auto outcome = quill::runBlocking([&]() { return collector->outcome(); });
        if (SessionOutcomeCollector::resultOrThrow(outcome).rawTranscript != "hello world") {
            std::fprintf(stderr, "unexpected session transcript\n");
            std::exit(1);
        }
    };
    auto direct = [&]() {
        // The call the engine makes for a file: a fresh decoder state, the file read from disk.
        auto result = quill::runBlocking([&]() -> asio::awaitable<brooksound::ASRResult> {
            auto state = brooksound::TdtDecoderState::makeOrFail(asr->decoderLayerCount());
            co_return co_await asr->transcribeURL(clip, state);
        });
        if (result.text != "hello world") {
            std::fprintf(stderr, "unexpected direct transcript\n");
            std::exit(1);
        }
    };
    auto routed = [&]() {
        FileTranscriptionRequest request{clip, ResolvedTranscriptionTarget::local(kModel), std::nullopt, {}};
        quill::runBlocking([&]() { return routing->transcribeFile(request); });
    };
    // Warm both roads (the engine loads its model on first use), then alternate.
    session();
    direct();
    std::vector<double> sessionSeconds, directSeconds, routedSeconds;
    for (int i = 0; i < kRuns; ++i) {
        sessionSeconds.push_back(secondsOf(session));
        directSeconds.push_back(secondsOf(direct));
        routedSeconds.push_back(secondsOf(routed));
    }
    const double sessionMedian = median(sessionSeconds);
    const double directMedian = median(directSeconds);
    std::printf("runs=%d\n", kRuns);
    std::printf("session_median_ms=%.3f\n", sessionMedian * 1000);
    std::printf("asr_median_ms=%.3f\n", directMedian * 1000);
    // The engine's own share: routing, registry and adapter without the coordinator.
    std::printf("routing_median_ms=%.3f\n", median(routedSeconds) * 1000);
    std::printf("session_overhead_vs_asr=%.3f\n", sessionMedian / directMedian);
    quill::setApplicationSupportOverride(std::nullopt);
    return 0;
}
