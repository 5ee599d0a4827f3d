#include "QuillmereApp/App/LiveAdapters.hpp"

#include <chrono>
#include <stdexcept>

#include "Platform/Concurrency.hpp"
#include "Platform/Desktop/X11Session.hpp"
#include "Platform/Sound/SoundServer.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/CapturePreviewService.hpp"
#include "QuillmereApp/Services/Audio/PermissionsManager.hpp"
#include "QuillmereApp/Transcription/BrookStreamingPreviewService.hpp"

namespace quillmere {

namespace {

class CapturePreviewManagerBridge final : public CapturePreviewManaging {
public:
    explicit CapturePreviewManagerBridge(std::shared_ptr<BrookStreamingPreviewManaging> manager)
        : manager_(std::move(manager)) {}
    asio::awaitable<void> appendAudio(std::vector<float> samples, double sampleRate) override {
        co_await manager_->appendSamples(std::move(samples), sampleRate);
    }
    asio::awaitable<void> processAppendedAudio() override { co_await manager_->processBufferedAudio(); }

private:
    std::shared_ptr<BrookStreamingPreviewManaging> manager_;
};

class CapturePreviewBridge final : public CapturePreviewService {
public:
    explicit CapturePreviewBridge(std::shared_ptr<BrookStreamingPreviewService> preview) : preview_(std::move(preview)) {}
    asio::awaitable<std::shared_ptr<CapturePreviewManaging>> prepareManager() override {
        auto manager = co_await preview_->prepareManager(std::nullopt);
        co_return std::make_shared<CapturePreviewManagerBridge>(std::move(manager));
    }
    // The preview service notes the access itself and re-arms its idle release.
    void setLastAccessedAt(quill::Clock::WallTime) override {}
    void scheduleIdleRelease() override {
        auto preview = preview_;
        auto note = [preview]() -> asio::awaitable<void> { co_await preview->noteAccess(); };
        quill::spawn(quill::mainExecutor(), note);
    }

private:
    std::shared_ptr<BrookStreamingPreviewService> preview_;
};

[[noreturn]] void throwNoLocalCleanupModels() { throw AppError::transcriptionFailed(kNoLocalCleanupModelsMessage); }

} // namespace

std::shared_ptr<CapturePreviewService> makeCapturePreviewBridge(std::shared_ptr<BrookStreamingPreviewService> preview) {
    return std::make_shared<CapturePreviewBridge>(std::move(preview));
}

asio::awaitable<std::vector<ModelDescriptor>> UnavailableLocalCleanupModels::installedModels() {
    co_return std::vector<ModelDescriptor>{};
}

asio::awaitable<std::string> UnavailableLocalCleanupModels::cleanup(std::string, std::string, std::string, std::int64_t,
                                                                      double) {
    throwNoLocalCleanupModels();
    co_return std::string();
}

asio::awaitable<void> UnavailableLocalCleanupModels::install(ModelDescriptor, ModelLibraryManaging::ProgressHandler) {
    throwNoLocalCleanupModels();
    co_return;
}

asio::awaitable<void> UnavailableLocalCleanupModels::uninstall(ModelDescriptor) {
    throwNoLocalCleanupModels();
    co_return;
}

RefreshingAccessibilityStatus::RefreshingAccessibilityStatus() { refreshLater(); }

PermissionsSnapshot RefreshingAccessibilityStatus::currentSnapshot() {
    auto snapshot = status_->currentSnapshot();
    refreshLater();
    return snapshot;
}

void RefreshingAccessibilityStatus::refreshLater() {
    auto status = status_;
    auto refresh = [status]() -> asio::awaitable<void> { co_await status->refresh(); };
    quill::spawn(quill::makeSerialExecutor(), refresh);
}

asio::awaitable<bool> LivePermissions::requestMicrophoneAccess() { co_return co_await manager_->requestMicrophoneAccess(); }

bool LivePermissions::microphoneAuthorized() { return sound_->isConnected(); }

bool LivePermissions::systemAudioCapturePreflight() {
    const auto snapshot = sound_->snapshot();
    if (snapshot.defaultSinkName.empty()) return false;
    for (const auto& source : snapshot.sources) {
        if (source.isMonitor && source.name == snapshot.defaultSinkName + ".monitor") return true;
    }
    return false;
}

asio::awaitable<bool> LivePermissions::requestAccessibilityTrust() {
    co_return co_await manager_->requestAccessibilityTrust();
}

std::optional<FrontmostApplication> X11FrontmostApplication::frontmostApplication() const {
    if (!session_) return std::nullopt;
    auto active = session_->activeApplication();
    if (!active) return std::nullopt;
    return FrontmostApplication{active->name, active->identifier, active->pid};
}

} // namespace quillmere
