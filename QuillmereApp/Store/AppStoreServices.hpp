#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Clock.hpp"
#include "QuillmereApp/App/LaunchAtLoginService.hpp"
#include "QuillmereApp/Config/ConfigStore.hpp"
#include "QuillmereApp/Delivery/DeliveryPorts.hpp"
#include "QuillmereApp/Models/ModelLibraryStore.hpp"
#include "QuillmereApp/Pipeline/RemoteLLMModel.hpp"
#include "QuillmereApp/Storage/SessionAudioStore.hpp"
#include "QuillmereApp/Transcription/TranscriptionEngine.hpp"
#include "QuillmereApp/Delivery/OutputDeliveryService.hpp"
#include "QuillmereApp/History/SessionHistoryStore.hpp"
#include "QuillmereApp/Services/Audio/SystemAudioControlService.hpp"
#include "QuillmereApp/Services/Hotkeys/HotkeyRegistering.hpp"
#include "QuillmereApp/Services/Audio/WakeWordListenerService.hpp"
#include "QuillmereApp/Session/SessionCoordinating.hpp"
#include "QuillmereApp/Store/HistoryExport.hpp"
#include "QuillmereApp/Transcription/RemoteModelCredentialStore.hpp"

namespace quillmere {

// Capture permissions as the controller asks for them.
class PermissionsProviding {
public:
    virtual ~PermissionsProviding() = default;
    // The sound server accepts our connection; never prompts.
    virtual asio::awaitable<bool> requestMicrophoneAccess() = 0;
    // The sound server accepts our connection, as last seen; never prompts or blocks.
    virtual bool microphoneAuthorized() = 0;
    // The default output has a monitor source to record from; never prompts.
    virtual bool systemAudioCapturePreflight() = 0;
    // Turns the desktop's assistive technologies on when they are off, then waits for them.
    virtual asio::awaitable<bool> requestAccessibilityTrust() = 0;
};

// Short cues of our own ("Tink", "Pop").
class SystemSoundPlaying {
public:
    virtual ~SystemSoundPlaying() = default;
    virtual void play(std::string name) = 0;
};

struct FrontmostApplication {
    std::optional<std::string> name;
    std::optional<std::string> bundleID; // the desktop file id
    std::int64_t processID = 0;
};

class FrontmostApplicationProviding {
public:
    virtual ~FrontmostApplicationProviding() = default;
    virtual std::optional<FrontmostApplication> frontmostApplication() const = 0;
};

// The long-lived services the composition root hands to the store.
struct AppServices {
    // Start-up: the bootstrap's sources, the database the inline-key move rewrites, the delivery
    // service's status reports and the idle release of loaded models.
    std::shared_ptr<LaunchAtLoginControlling> launchAtLoginService;
    std::shared_ptr<ModelCatalogManaging> modelCatalog;
    std::filesystem::path databaseURL;
    std::shared_ptr<DeliveryStatusReporting> deliveryStatusReporter;
    std::vector<std::shared_ptr<IdleModelReleaseConfiguring>> idleModelReleaseTargets;
    // The live preview's idle release (the coordinator's binding of it).
    std::function<asio::awaitable<void>(int)> setRealtimePreviewIdleReleaseInterval;
    std::shared_ptr<SessionCoordinating> sessionCoordinator;
    std::shared_ptr<FocusTargetTracking> focusTargetTracker;
    std::shared_ptr<AppConfigPersisting> configStore;
    std::shared_ptr<SessionHistoryPersisting> sessionHistoryStore;
    std::shared_ptr<PermissionsProviding> permissions;
    std::shared_ptr<HotkeyRegistering> hotkeyService;
    std::shared_ptr<InputLevelTesting> inputLevelTester;
    std::shared_ptr<FrontmostApplicationProviding> frontmostApplication;
    // Where the keys of remote services live (the Secret Service).
    std::shared_ptr<RemoteModelCredentialStore> remoteCredentials;
    std::shared_ptr<WakeWordListening> wakeWordListener;
    std::shared_ptr<SystemSoundPlaying> systemSounds;
    // Installs, removes and lists models for the store's model library.
    std::shared_ptr<ModelLibraryManaging> modelLibraryOperations;
    std::shared_ptr<quill::Clock> clock = quill::Clock::system();
    // Settings, history and service-test actions.
    std::shared_ptr<PasteboardPort> pasteboard;
    std::shared_ptr<SessionAudioCleaning> sessionAudioStore;
    // The audio export's file steps; the standard ones when not set.
    std::optional<FileExportOperations> fileExportOperations;
    // The microphones present now (the sound server's sources without monitors).
    std::function<std::vector<AudioInputDevice>()> audioInputDevices;
    std::function<asio::awaitable<std::string>(std::string, OpenAIConfig)> openAIRewriteTester;
    // Text, model id, system prompt, temperature, maximum tokens.
    std::function<asio::awaitable<std::string>(std::string, std::string, std::string, double, std::int64_t)>
        localCleanupRewriteTester;
    // The recording the remote transcription test sends; the resource "warmup.wav" when not set.
    std::function<std::optional<std::filesystem::path>()> transcriptionTestAudioURL;
};

} // namespace quillmere
