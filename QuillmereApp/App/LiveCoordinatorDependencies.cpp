#include "QuillmereApp/App/LiveCoordinatorDependencies.hpp"

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Delivery/OutputDeliveryService.hpp"
#include "QuillmereApp/Pipeline/PipelineRunner.hpp"
#include "QuillmereApp/Services/Audio/AudioCaptureService.hpp"
#include "QuillmereApp/Services/Audio/RealtimeAudioCaptureService.hpp"
#include "QuillmereApp/Services/Audio/SystemAudioControlService.hpp"
#include "QuillmereApp/Storage/SessionAudioStore.hpp"
#include "QuillmereApp/Transcription/BackendRegistry.hpp"
#include "QuillmereApp/Transcription/BrookStreamingPreviewService.hpp"
#include "QuillmereApp/Transcription/TempAudioArtifactStore.hpp"
#include "QuillmereApp/Transcription/TranscriptionRoutingService.hpp"

namespace quillmere {

namespace fs = std::filesystem;
using Deps = TranscriptionSessionCoordinatorDependencies;

fs::path liveSessionAudioURL(const SessionAudioStore& store, const quill::UUID& sessionID) {
    return store.recordingsDirectory() / (sessionID.uuidString() + ".wav");
}

asio::awaitable<std::string> deliverByOutputMode(std::shared_ptr<OutputDeliveryService> delivery, quill::UUID sessionID,
                                                 std::string text, OutputMode mode, InsertTargetPreference preference,
                                                 std::optional<std::string> languageCode, bool smartPunctuation) {
    switch (mode) {
    case OutputMode::insertAtCursorPreferred:
        // The outcome reaches the store later through the delivery-status handler.
        (void)co_await delivery->queueDeliver(sessionID, std::move(text), preference, std::move(languageCode),
                                              smartPunctuation);
        co_return "Typing in progress...";
    case OutputMode::clipboardOnly: {
        auto copy = co_await delivery->queueCopyToClipboard(std::move(text), sessionID);
        try {
            co_await copy.value();
        } catch (...) {
            // What fails inside a delivery is reported through the status handler only.
        }
        co_await quill::checkCancellation();
        co_return "Copied to clipboard";
    }
    case OutputMode::doNothing:
        co_await delivery->forgetFocusTarget(sessionID);
        co_return "Delivery skipped";
    }
    co_return "Delivery skipped";
}

Deps liveCoordinatorDependencies(LiveCoordinatorServices s) {
    auto routing = s.routing;
    Deps d([routing](FileTranscriptionRequest request) { return routing->transcribeFile(std::move(request)); },
           [routing](SampleTranscriptionRequest request) { return routing->transcribeSamples(std::move(request)); });

    auto recorder = s.audioCapture;
    d.startRecording = [recorder]() -> asio::awaitable<fs::path> {
        auto start = [recorder] { return recorder->startRecording(); };
        co_return co_await quill::onMain(start);
    };
    d.stopRecording = [recorder]() -> asio::awaitable<void> {
        auto stop = [recorder] { recorder->stopRecording(); };
        co_await quill::onMain(stop);
    };
    d.currentRecordingLevel = [recorder]() -> asio::awaitable<double> {
        auto level = [recorder] { return recorder->currentRecordingLevel(); };
        co_return co_await quill::onMain(level);
    };

    auto capture = s.realtimeCapture;
    d.startManagedCapture = [capture](RecordingCaptureSessionConfiguration configuration, Deps::LevelCallback onLevel,
                                      Deps::ChunkCallback onPreviewChunk,
                                      Deps::ChunkCallback onFastChunk) -> asio::awaitable<void> {
        co_await capture->start(std::move(configuration), std::move(onLevel), std::move(onPreviewChunk),
                                std::move(onFastChunk));
    };
    d.stopManagedCapture = [capture]() -> asio::awaitable<RecordingCaptureStopResult> {
        co_await capture->stopSystemAudioStreamIfNeeded();
        co_return co_await capture->stop(std::nullopt);
    };
    d.setStreamingPreviewForwardingEnabled = [capture](bool enabled) -> asio::awaitable<void> {
        capture->setStreamingPreviewForwardingEnabled(enabled);
        co_return;
    };

    auto preview = s.streamingPreview;
    d.startRealtimePreviewSession = [preview](RealtimePreviewStrategy strategy, std::optional<std::string> language,
                                              Deps::PreviewTextCallback onText) {
        return preview->start(strategy, std::move(language), std::move(onText));
    };
    d.finishRealtimePreviewSession = [preview] { return preview->finish(); };
    d.resetRealtimePreviewSession = [preview] { return preview->reset(); };
    d.setRealtimePreviewIdleReleaseInterval = [preview](int minutes) { return preview->setIdleReleaseInterval(minutes); };
    d.prewarmRealtimePreview = [preview](RealtimePreviewStrategy strategy,
                                         std::optional<std::string> language) -> asio::awaitable<void> {
        auto manager = co_await preview->prepareManager(strategy);
        if (manager) co_await manager->prepareLanguage(std::move(language));
    };

    auto sound = s.systemAudioControl;
    d.beginRecordingSoundSession =
        [sound](SoundSettingsConfig settings) -> asio::awaitable<std::optional<RecordingSoundSessionState>> {
        auto begin = [sound, settings] { return sound->beginSoundSession(settings); };
        co_return co_await quill::onMain(begin);
    };
    d.endRecordingSoundSession = [sound](std::optional<RecordingSoundSessionState> state) -> asio::awaitable<void> {
        if (!state) co_return;
        auto end = [sound, state] { sound->endSoundSession(*state); };
        co_await quill::onMain(end);
    };

    auto registry = s.backendRegistry;
    d.backendID = [registry](std::string modelID) { return registry->backendID(std::move(modelID)); };
    d.prewarmModel = [registry](std::string modelID) { return registry->prewarm(std::move(modelID)); };

    auto pipeline = s.pipeline;
    d.runPipeline = [pipeline](std::string text, PipelineProfile profile, PipelineContext context) {
        return pipeline->run(std::move(text), std::move(profile), std::move(context));
    };

    auto delivery = s.delivery;
    d.deliver = [delivery](quill::UUID sessionID, std::string text, OutputMode mode, InsertTargetPreference preference,
                           std::optional<std::string> languageCode, bool smartPunctuation) {
        return deliverByOutputMode(delivery, sessionID, std::move(text), mode, preference, std::move(languageCode),
                                   smartPunctuation);
    };

    auto artifacts = s.artifacts;
    d.trackArtifact = [artifacts](fs::path file, quill::UUID sessionID) {
        return artifacts->track(std::move(file), sessionID);
    };
    d.cleanupArtifacts = [artifacts](quill::UUID sessionID) { return artifacts->cleanup(sessionID); };

    auto audio = s.sessionAudio;
    d.sessionAudioURL = [audio](quill::UUID sessionID) -> asio::awaitable<fs::path> {
        co_return liveSessionAudioURL(*audio, sessionID);
    };
    d.persistSessionAudio = [audio](fs::path file,
                                    quill::UUID sessionID) -> asio::awaitable<std::optional<SessionAudioFile>> {
        co_return co_await audio->persistSessionAudio(std::move(file), sessionID);
    };
    d.deleteSessionAudio = [audio](quill::UUID sessionID) { return audio->removeAudioFiles(sessionID); };
    return d;
}

} // namespace quillmere
