#include "QuillmereApp/App/CompositionRoot.hpp"

#include "QuillmereApp/Pipeline/LocalLLM/LocalLLMModelCatalogService.hpp"

#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/DBus/DBusConnection.hpp"
#include "Platform/Desktop/X11Session.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "QuillmereApp/App/LiveAdapters.hpp"
#include "QuillmereApp/Transcription/BrookStreamingPreviewManagers.hpp"
#include "QuillmereApp/Config/ConfigStore.hpp"
#include "QuillmereApp/Delivery/DesktopDeliveryPorts.hpp"
#include "QuillmereApp/Delivery/OutputDeliveryService.hpp"
#include "QuillmereApp/History/SessionHistoryStore.hpp"
#include "QuillmereApp/Models/UnifiedModelCatalogService.hpp"
#include "QuillmereApp/Pipeline/PipelineRunner.hpp"
#include "QuillmereApp/Pipeline/RemoteLLMClient.hpp"
#include "QuillmereApp/Services/Audio/AudioCaptureService.hpp"
#include "QuillmereApp/Services/Audio/MediaPlayers.hpp"
#include "QuillmereApp/Services/Audio/PermissionsManager.hpp"
#include "QuillmereApp/Services/Audio/RealtimeAudioCaptureService.hpp"
#include "QuillmereApp/Services/Audio/SileroVADService.hpp"
#include "QuillmereApp/Services/Audio/SystemAudioControlService.hpp"
#include "QuillmereApp/Services/Audio/WakeWordListenerService.hpp"
#include "QuillmereApp/Services/Hotkeys/GlobalHotkeyService.hpp"
#include "QuillmereApp/Session/TranscriptionSessionCoordinator.hpp"
#include "QuillmereApp/Storage/SessionAudioStore.hpp"
#include "QuillmereApp/Store/CueSoundPlayer.hpp"
#include "QuillmereApp/Services/Audio/WarmupAudioSample.hpp"
#include "QuillmereApp/Transcription/BrookStreamingPreviewService.hpp"
#include "QuillmereApp/Transcription/BrooksoundEngineAdapter.hpp"
#include "QuillmereApp/Transcription/HallucinationCleanup.hpp"
#include "QuillmereApp/Transcription/KeychainRemoteModelCredentialStore.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionHTTPTransport.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionService.hpp"
#include "QuillmereApp/Transcription/TempAudioArtifactStore.hpp"
#include "QuillmereApp/Transcription/TranscriptionRoutingService.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {
fs::path createdFolder(fs::path folder) {
    std::error_code ignored;
    if (!fs::exists(folder, ignored)) fs::create_directories(folder, ignored);
    return folder;
}
} // namespace

fs::path makeApplicationSupportDirectory() { return createdFolder(quill::applicationSupportDirectory() / "Quillmere"); }

fs::path makeRecordingsDirectory() { return createdFolder(makeApplicationSupportDirectory() / "Recordings"); }

fs::path applicationDatabaseURL() { return makeApplicationSupportDirectory() / "QuillDb.sqlite"; }

asio::awaitable<LivePlatform> connectLivePlatform(std::shared_ptr<PasteboardPort> pasteboard) {
    LivePlatform platform;
    platform.pasteboard = std::move(pasteboard);
    try {
        platform.sessionBus = quill::dbus::Connection::session();
    } catch (const std::exception&) {
        // No session bus: media control and the accessibility switch stay unavailable.
    }
    if (platform.sessionBus) {
        try {
            platform.mediaPlayers = co_await MediaPlayers::watch(platform.sessionBus);
        } catch (const quill::CancellationError&) {
            throw;
        } catch (const std::exception&) {
        }
    }
    platform.x11 = quill::desktop::X11Session::open();
    co_return platform;
}

LiveServices makeLiveServices(LivePlatform platform) {
    // The speech package logs warnings and worse, to the system log only.
    brooksound::AppLogger::setMinimumLevel(brooksound::AppLogger::Level::warning);
    brooksound::AppLogger::setMirrorsToConsole(false);

    LiveServices live;
    live.databaseURL = applicationDatabaseURL();
    auto sound = quill::sound::SoundServer::shared();

    live.configStore = std::make_shared<ConfigStore>(applicationDatabaseURL());
    live.modelCatalogStore = std::make_shared<ModelCatalogStore>(applicationDatabaseURL());
    live.historyStore = std::make_shared<SessionHistoryStore>(applicationDatabaseURL(), true);
    live.permissionsManager = std::make_shared<PermissionsManager>(sound, platform.sessionBus);
    auto launchAtLogin = std::make_shared<LaunchAtLoginService>();
    auto hotkeys = std::make_shared<GlobalHotkeyService>();
    auto systemAudio = std::make_shared<SystemAudioControlService>(sound, platform.mediaPlayers);
    auto audioCapture = std::make_shared<AudioCaptureService>(sound);
    live.vad = std::make_shared<SileroVADService>(VadProfile::standard());
    live.vad->warmUp();

    auto preview = std::make_shared<BrookStreamingPreviewService>(
        BrookStreamingPreviewService::Dependencies{makeStreamingPreviewManager});
    RealtimeAudioCaptureService::Environment captureEnvironment;
    captureEnvironment.server = sound;
    captureEnvironment.streamingPreview = makeCapturePreviewBridge(preview);
    captureEnvironment.vadProfile = VadProfile::standard();
    captureEnvironment.recordingVADInference = live.vad;
    auto realtimeCapture = RealtimeAudioCaptureService::make(std::move(captureEnvironment));

    auto adapter =
        std::make_shared<BrooksoundEngineAdapter>(live.modelCatalogStore, BrooksoundEngineAdapter::Dependencies::live());
    auto registry = std::make_shared<BackendRegistry>(std::vector<std::shared_ptr<TranscriptionEngine>>{adapter});
    live.credentialStore = std::make_shared<KeychainRemoteModelCredentialStore>(kRemoteTranscriptionCredentialService);
    auto remote = std::make_shared<RemoteTranscriptionService>(
        live.credentialStore, std::make_shared<URLSessionRemoteTranscriptionTransport>());
    auto routing = std::make_shared<TranscriptionRoutingService>(registry, remote);
    auto localCleanup = std::make_shared<LocalLLMModelCatalogService>(
        CleanupFileManager::defaultManager(), LocalLLMModelCatalogService::defaultInstallStateURL(makeApplicationSupportDirectory()));
    live.catalog = std::make_shared<UnifiedModelCatalogService>(registry, live.modelCatalogStore,
                                                                localCleanup);
    auto pipeline = std::make_shared<PipelineRunner>(localCleanup, HallucinationCleanup::clean);

    auto accessibility = std::make_shared<RefreshingAccessibilityStatus>();
    auto delivery = std::make_shared<OutputDeliveryService>(OutputDeliveryPorts{
        accessibility, std::make_shared<AtspiAccessibilityPort>(), std::make_shared<X11WorkspacePort>(platform.x11),
        platform.pasteboard, std::make_shared<DesktopKeyPoster>(platform.x11)});
    auto artifacts = std::make_shared<TempAudioArtifactStore>();
    auto sessionAudio = std::make_shared<SessionAudioStore>(makeRecordingsDirectory());

    live.coordinatorServices = LiveCoordinatorServices{audioCapture, realtimeCapture, systemAudio, preview,   registry,
                                                       routing,      artifacts,       pipeline,    delivery, sessionAudio};
    auto dependencies = liveCoordinatorDependencies(live.coordinatorServices);
    auto previewInterval = dependencies.setRealtimePreviewIdleReleaseInterval;
    live.coordinator = std::make_shared<TranscriptionSessionCoordinator>(
        std::move(dependencies), RealtimeChunkStreamLimits{8, 240.0});

    RefreshCatalogUseCase refresh{live.catalog};
    live.modelLibrary = std::make_shared<ModelLibraryUseCases>(refresh, InstallModelUseCase{registry, localCleanup, refresh},
                                                               UninstallModelUseCase{registry, localCleanup, refresh});
    auto wakeWord = std::make_shared<WakeWordListenerService>(live.vad);

    AppServices& app = live.app;
    app.launchAtLoginService = launchAtLogin;
    app.modelCatalog = live.catalog;
    app.databaseURL = live.databaseURL;
    app.deliveryStatusReporter = delivery;
    app.idleModelReleaseTargets = {registry, localCleanup};
    app.setRealtimePreviewIdleReleaseInterval = std::move(previewInterval);
    app.sessionCoordinator = live.coordinator;
    app.focusTargetTracker = delivery;
    app.configStore = live.configStore;
    app.sessionHistoryStore = live.historyStore;
    app.permissions = std::make_shared<LivePermissions>(live.permissionsManager, sound);
    app.hotkeyService = hotkeys;
    app.inputLevelTester = systemAudio;
    app.frontmostApplication = std::make_shared<X11FrontmostApplication>(platform.x11);
    app.remoteCredentials = live.credentialStore;
    app.wakeWordListener = wakeWord;
    app.modelLibraryOperations = live.modelLibrary;
    app.systemSounds = CueSoundPlayer::make(sound, applicationResourceFolders());
    // Settings, history and service-test actions (the device list and the test recording use their defaults).
    app.pasteboard = platform.pasteboard;
    app.sessionAudioStore = sessionAudio;
    auto remoteLLM = std::make_shared<RemoteLLMClient>();
    app.openAIRewriteTester = [remoteLLM](std::string text, OpenAIConfig config) {
        return remoteLLM->complete(std::move(text), std::move(config));
    };
    app.localCleanupRewriteTester = [localCleanup](std::string text, std::string model, std::string prompt,
                                                   double temperature, std::int64_t maxTokens) {
        return localCleanup->cleanup(std::move(text), std::move(model), std::move(prompt), maxTokens, temperature);
    };
    return live;
}

AppContainer makeAppContainer(LivePlatform platform, std::shared_ptr<AlertSurface> alertSurface) {
    AppContainer container;
    container.services = makeLiveServices(std::move(platform));
    container.store = AppStore::make(container.services.app);
    container.store->startUp();
    container.alertPresenter = AppAlertPresenter::make(container.store, std::move(alertSurface));
    return container;
}

asio::awaitable<void> prepareForQuit(std::shared_ptr<AppStore> store, std::shared_ptr<SystemAudioControlService> systemAudio) {
    if (store) co_await store->flushPendingConfigSave();
    if (systemAudio) co_await systemAudio->restoreBeforeExit();
}

bool acquireInstanceLock(const fs::path& productFolder) {
    const fs::path path = productFolder / "quillmere.lock";
    // Kept open (and locked) until the process ends; the kernel drops the lock with it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true; // an unwritable folder is reported by the database open instead
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    ::close(fd);
    return false;
}

} // namespace quillmere
