#include "StoreActionsSupport.hpp"

#include "QuillmereApp/Session/TranscriptionSessionCoordinator.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionHTTPTransport.hpp"
#include "QuillmereApp/Transcription/TranscriptionRoutingService.hpp"

namespace quillmere::testing {

namespace {
std::unique_ptr<StoreHarness> makeHarness(ActionsHarness& self, const StoreHarness::CoordinatorFactory& coordinator,
                                          const std::function<void(AppServices&)>& extend) {
    return std::make_unique<StoreHarness>(coordinator, [&self, extend](AppServices& services) {
        services.pasteboard = self.pasteboard;
        services.launchAtLoginService = self.launchAtLogin;
        services.modelLibraryOperations = std::make_shared<modellibtest::ScriptedOperations>();
        self.audio = std::make_shared<SessionAudioStore>(self.recordingsRoot / "Recordings");
        services.sessionAudioStore = self.audio;
        services.audioInputDevices = [&self] { return self.devices; };
        if (extend) extend(services);
    });
}
} // namespace

StoreHarness::CoordinatorFactory remoteOnlyCoordinator(std::shared_ptr<RemoteModelCredentialStore> keys) {
    return [keys](std::shared_ptr<quill::VirtualClock> clock) -> std::shared_ptr<SessionCoordinating> {
        auto remote = std::make_shared<RemoteTranscriptionService>(keys, std::make_shared<URLSessionRemoteTranscriptionTransport>());
        auto routing = std::make_shared<TranscriptionRoutingService>(
            std::make_shared<BackendRegistry>(std::vector<std::shared_ptr<TranscriptionEngine>>{}), remote);
        TranscriptionSessionCoordinatorDependencies d(
            [routing](FileTranscriptionRequest r) { return routing->transcribeFile(std::move(r)); },
            [routing](SampleTranscriptionRequest r) { return routing->transcribeSamples(std::move(r)); });
        return std::make_shared<TranscriptionSessionCoordinator>(d, RealtimeChunkStreamLimits{}, clock);
    };
}

ActionsHarness::ActionsHarness(const StoreHarness::CoordinatorFactory& coordinator,
                               const std::function<void(AppServices&)>& extend)
    : owned(makeHarness(*this, coordinator, extend)), h(*owned), store(owned->store) {}

void ActionsHarness::load(AppConfig config) {
    store->applyBootstrapSnapshot(std::move(config), std::nullopt);
    store->setHasLoadedInitialData(true);
    h.settle();
}

} // namespace quillmere::testing
