#pragma once
#include <filesystem>
#include <memory>

#include <asio/awaitable.hpp>

#include "QuillmereApp/App/AppAlertPresenter.hpp"
#include "QuillmereApp/App/AppUseCases.hpp"
#include "QuillmereApp/App/LiveCoordinatorDependencies.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

namespace quill::dbus {
class Connection;
}
namespace quill::desktop {
class X11Session;
}

namespace quillmere {

class PasteboardPort;
class ConfigStore;
class ModelCatalogStore;
class SessionHistoryStore;
class PermissionsManager;
class LaunchAtLoginService;
class GlobalHotkeyService;
class SileroVADService;
class KeychainRemoteModelCredentialStore;
class RemoteTranscriptionService;
class UnifiedModelCatalogService;
class WakeWordListenerService;
class TranscriptionSessionCoordinator;
class MediaPlayers;
class SystemAudioControlService;

// <Application Support>/Quillmere, created when missing; a failure to create it is left to the first
// database open or file write to report.
std::filesystem::path makeApplicationSupportDirectory();
// The product folder's Recordings, created the same way.
std::filesystem::path makeRecordingsDirectory();
// The one database of the configuration, the model catalog and the history.
std::filesystem::path applicationDatabaseURL();

// What the desktop gives the services: each part may be missing (no session bus, no X display), and the
// services that need it then report themselves unavailable.
struct LivePlatform {
    std::shared_ptr<quill::dbus::Connection> sessionBus;
    std::shared_ptr<MediaPlayers> mediaPlayers;
    std::shared_ptr<quill::desktop::X11Session> x11;
    // The clipboard (Qt's in the application).
    std::shared_ptr<PasteboardPort> pasteboard;
};

// Connects to the session bus and the X display when there are ones; never fails.
asio::awaitable<LivePlatform> connectLivePlatform(std::shared_ptr<PasteboardPort> pasteboard);

// Every long-lived service, built once: the store's record and the services behind it.
struct LiveServices {
    AppServices app;
    LiveCoordinatorServices coordinatorServices;
    std::shared_ptr<ConfigStore> configStore;
    std::shared_ptr<ModelCatalogStore> modelCatalogStore;
    std::shared_ptr<SessionHistoryStore> historyStore;
    std::shared_ptr<PermissionsManager> permissionsManager;
    std::shared_ptr<SileroVADService> vad;
    std::shared_ptr<KeychainRemoteModelCredentialStore> credentialStore;
    std::shared_ptr<UnifiedModelCatalogService> catalog;
    std::shared_ptr<TranscriptionSessionCoordinator> coordinator;
    std::shared_ptr<ModelLibraryUseCases> modelLibrary;
    std::filesystem::path databaseURL;
};

// Builds every service in the fixed order. Neither throws nor waits; nothing is opened yet.
LiveServices makeLiveServices(LivePlatform platform);

struct AppContainer {
    std::shared_ptr<AppStore> store;
    std::shared_ptr<AppAlertPresenter> alertPresenter;
    LiveServices services;
};

// The services, the store (started: its delivery-status handler and its initial load run as main-thread
// tasks) and the alert presenter over the given surface. Call on the main thread.
AppContainer makeAppContainer(LivePlatform platform, std::shared_ptr<AlertSurface> alertSurface);

// The quit path: the pending configuration save is written at once and a volume lowered for a recording
// is put back. Run on the main thread; the caller bounds it in time.
asio::awaitable<void> prepareForQuit(std::shared_ptr<AppStore> store, std::shared_ptr<SystemAudioControlService> systemAudio);

// Holds the per-user instance lock (<product folder>/quillmere.lock) for the life of the process; false
// when another process holds it.
bool acquireInstanceLock(const std::filesystem::path& productFolder);

} // namespace quillmere
