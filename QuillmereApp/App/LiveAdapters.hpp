#pragma once
// Small adapters between the live services and the interfaces the store and the capture use.
#include <memory>

#include "QuillmereApp/App/AppUseCases.hpp"
#include "QuillmereApp/Delivery/DesktopDeliveryPorts.hpp"
#include "QuillmereApp/Pipeline/CleanupRewritePipelineStep.hpp"
#include "QuillmereApp/Services/Audio/RealtimeChunk.hpp"
#include "QuillmereApp/Store/AppStoreServices.hpp"

namespace quill::desktop {
class X11Session;
}
namespace quill::sound {
class SoundServer;
}

namespace quillmere {

class BrookStreamingPreviewService;
class BrookStreamingPreviewManaging;
class CapturePreviewService;
class PermissionsManager;

// The capture's live-preview feed into the preview service's recognizer.
std::shared_ptr<CapturePreviewService> makeCapturePreviewBridge(std::shared_ptr<BrookStreamingPreviewService> preview);

// This build has no local cleanup-model runtime: the catalog lists no cleanup models, and a rewrite,
// install or removal with one fails with kNoLocalCleanupModelsMessage.
class UnavailableLocalCleanupModels final : public LocalCleanupModelCatalog,
                                            public LocalLLMCleanupService,
                                            public LocalCleanupModelInstalling {
public:
    std::vector<ModelDescriptor> descriptors() const override { return {}; }
    asio::awaitable<std::vector<ModelDescriptor>> installedModels() override;
    asio::awaitable<std::string> cleanup(std::string text, std::string modelID, std::string systemPrompt,
                                         std::int64_t maxTokens, double temperature) override;
    asio::awaitable<void> install(ModelDescriptor model, ModelLibraryManaging::ProgressHandler progress) override;
    asio::awaitable<void> uninstall(ModelDescriptor model) override;
};

// The accessibility switch as the delivery service reads it: read once at start, and again in the
// background after every read, so a switch turned on later counts from the next delivery on.
class RefreshingAccessibilityStatus final : public PermissionsSnapshotSource {
public:
    RefreshingAccessibilityStatus();
    PermissionsSnapshot currentSnapshot() override;

private:
    void refreshLater();
    std::shared_ptr<AccessibilityBusStatus> status_ = std::make_shared<AccessibilityBusStatus>();
};

class LivePermissions final : public PermissionsProviding {
public:
    LivePermissions(std::shared_ptr<PermissionsManager> manager, std::shared_ptr<quill::sound::SoundServer> sound)
        : manager_(std::move(manager)), sound_(std::move(sound)) {}
    asio::awaitable<bool> requestMicrophoneAccess() override;
    bool microphoneAuthorized() override;
    bool systemAudioCapturePreflight() override;
    asio::awaitable<bool> requestAccessibilityTrust() override;

private:
    std::shared_ptr<PermissionsManager> manager_;
    std::shared_ptr<quill::sound::SoundServer> sound_;
};

// The active X11 window's application; none without a display.
class X11FrontmostApplication final : public FrontmostApplicationProviding {
public:
    explicit X11FrontmostApplication(std::shared_ptr<quill::desktop::X11Session> session) : session_(std::move(session)) {}
    std::optional<FrontmostApplication> frontmostApplication() const override;

private:
    std::shared_ptr<quill::desktop::X11Session> session_;
};

} // namespace quillmere
