#pragma once
// The store over the shared harness, with the services the settings, history and service-test actions use.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../ModelLibrary/ModelLibraryFakes.hpp"
#include "../ModelLibrary/ModelLibraryTestSupport.hpp"
#include "../Store/StoreTestSupport.hpp"
#include "QuillmereApp/Storage/SessionAudioStore.hpp"

#include <gtest/gtest.h>

namespace quillmere::testing {

// Texts written to the clipboard, in order.
class FakePasteboard final : public PasteboardPort {
public:
    asio::awaitable<std::vector<PasteboardItem>> snapshot() override { co_return std::vector<PasteboardItem>{}; }
    asio::awaitable<bool> writeString(std::string text) override {
        writes.push_back(std::move(text));
        co_return true;
    }
    asio::awaitable<int64_t> changeCount() override { co_return static_cast<int64_t>(writes.size()); }
    asio::awaitable<void> replaceContents(std::vector<PasteboardItem>) override { co_return; }
    std::vector<std::string> writes;
};

// A login item the desktop keeps in `actual` state; `failing` makes every change throw.
class FakeLaunchAtLogin final : public LaunchAtLoginControlling {
public:
    bool isEnabled() const override { return actual; }
    void setEnabled(bool enabled) override {
        if (failing) throw std::runtime_error("The login item could not be changed.");
        actual = enabled && !waitsForApproval;
    }
    bool actual = false;
    bool failing = false;
    bool waitsForApproval = false;
};

// Every change of the status line while alive, in order.
class StatusLog {
public:
    explicit StatusLog(std::shared_ptr<AppStore> store) : store_(std::move(store)), last_(store_->state().statusMessage) {
        id_ = store_->addObserver([this](AppStoreProperty p) {
            if (p != AppStoreProperty::state || store_->state().statusMessage == last_) return;
            last_ = store_->state().statusMessage;
            lines.push_back(last_);
        });
    }
    ~StatusLog() { store_->removeObserver(id_); }
    std::vector<std::string> lines;

private:
    std::shared_ptr<AppStore> store_;
    std::string last_;
    AppStore::ObserverID id_{};
};

// The real coordinator over the routing service with only the remote service behind it, its keys in `keys`.
StoreHarness::CoordinatorFactory remoteOnlyCoordinator(std::shared_ptr<RemoteModelCredentialStore> keys);

// Answers file commands with a scripted outcome and keeps the requests; while `holds` is set each
// command waits for one `release` first.
class ScriptedTestCoordinator final : public SessionCoordinating {
public:
    asio::awaitable<void> handleCommand(SessionCommand) override { co_return; }
    asio::awaitable<void> handleCommandWithEventSink(SessionCommand command, SessionEventSink sink) override {
        auto& request = std::get<SessionCommand::TranscribeFile>(command.value).request;
        requests.push_back(request);
        if (holds) {
            auto gate = release;
            co_await gate.next();
        }
        if (failure) {
            SessionEvent failed{SessionEvent::Failed{request.sessionID, SessionFailureOrigin::finish, failure}};
            co_await sink(failed);
        } else if (rawTranscript) {
            TranscriptionSessionResult result;
            result.sessionID = request.sessionID;
            result.rawTranscript = *rawTranscript;
            result.processedTranscript = "not this";
            SessionEvent completed{SessionEvent::Completed{result}};
            co_await sink(completed);
        }
    }
    asio::awaitable<void> prewarmRealtimePreview(RealtimePreviewStrategy, std::optional<std::string>) override { co_return; }

    std::vector<SessionFileRequest> requests;
    std::optional<std::string> rawTranscript = "  hello world\n";
    std::exception_ptr failure;
    bool holds = false;
    quill::Channel<int> release{quill::BufferingPolicy::unbounded()};
};

struct ActionsHarness {
    explicit ActionsHarness(const StoreHarness::CoordinatorFactory& coordinator = nullptr,
                            const std::function<void(AppServices&)>& extend = nullptr);

    // Applies a configuration as the start-up load would and marks the initial data loaded.
    void load(AppConfig config);
    // Runs a store operation on the main loop to its end and hands back its result (or its failure).
    template <typename T>
    T await(std::function<asio::awaitable<T>()> operation) {
        auto task = quill::spawn(quill::mainExecutor(), std::move(operation));
        EXPECT_TRUE(h.main->runUntil([&] { return task.isDone(); }, std::chrono::seconds(30)));
        h.settle();
        return task.get();
    }

    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    std::shared_ptr<FakeLaunchAtLogin> launchAtLogin = std::make_shared<FakeLaunchAtLogin>();
    // The store's own model library, fed by scripted operations.
    ModelLibraryStore& library() { return store->modelLibrary(); }
    quill::testing::TempDir recordingsRoot{"store-actions-"};
    // The real audio store over <recordingsRoot>/Recordings.
    std::shared_ptr<SessionAudioStore> audio;
    std::vector<AudioInputDevice> devices{{"alsa_input.usb-mic", "USB Microphone"}, {"virt_mic", "Virtual Microphone"}};
    std::unique_ptr<StoreHarness> owned;
    StoreHarness& h;
    std::shared_ptr<AppStore>& store;
};

} // namespace quillmere::testing
