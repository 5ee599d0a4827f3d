#pragma once
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Concurrency/Channel.hpp"
#include "QuillmereApp/Models/ModelLibraryStore.hpp"

namespace modellibtest {

// Operations whose calls wait until the test releases them with a result or a failure.
class ScriptedOperations final : public quillmere::ModelLibraryManaging {
public:
    struct Call {
        std::string kind;
        quillmere::ModelDescriptor model;
        ProgressHandler progress;
        quill::Channel<std::optional<quillmere::ModelCatalogSnapshot>> release{quill::BufferingPolicy::unbounded()};
    };

    asio::awaitable<quillmere::ModelCatalogSnapshot> refreshCatalog() override { return wait("refresh", {}, {}); }
    asio::awaitable<quillmere::ModelCatalogSnapshot> install(quillmere::ModelDescriptor model, ProgressHandler progress) override {
        return wait("install", std::move(model), std::move(progress));
    }
    asio::awaitable<quillmere::ModelCatalogSnapshot> uninstall(quillmere::ModelDescriptor model) override {
        return wait("uninstall", std::move(model), {});
    }

    // The oldest call not yet released; a result finishes it, none fails it.
    std::shared_ptr<Call> pending(std::size_t index = 0) { return calls.at(index); }
    void succeed(std::size_t index, quillmere::ModelCatalogSnapshot snapshot) { take(index)->release.send(std::move(snapshot)); }
    void fail(std::size_t index) { take(index)->release.send(std::nullopt); }

    std::string failureText = "The download stopped";
    std::deque<std::shared_ptr<Call>> calls;

private:
    std::shared_ptr<Call> take(std::size_t index) {
        auto call = calls.at(index);
        calls.erase(calls.begin() + static_cast<long>(index));
        return call;
    }
    asio::awaitable<quillmere::ModelCatalogSnapshot> wait(std::string kind, quillmere::ModelDescriptor model, ProgressHandler progress) {
        auto call = std::make_shared<Call>();
        call->kind = std::move(kind);
        call->model = std::move(model);
        call->progress = std::move(progress);
        calls.push_back(call);
        auto outcome = co_await call->release.next();
        if (!outcome || !*outcome) throw std::runtime_error(failureText);
        co_return std::move(**outcome);
    }
};

class RecordingHost final : public quillmere::ModelLibraryHost {
public:
    void setStatusMessage(std::string message) override { statusMessages.push_back(std::move(message)); }
    void reportCatalogError(std::string message) override { lastError = std::move(message); }
    void setIsBusy(bool busy) override { isBusy = busy; }
    void pruneUnavailableCleanupModelSelections(const std::vector<quillmere::ModelDescriptor>& available,
                                                const std::vector<quillmere::ModelDescriptor>&) override {
        prunedWith.push_back(available.size());
    }
    void handleSessionFailure(std::exception_ptr error) override {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            lastError = e.what();
            statusMessages.push_back(e.what());
        }
        isBusy = false;
    }

    std::string status() const { return statusMessages.empty() ? std::string() : statusMessages.back(); }

    std::vector<std::string> statusMessages;
    std::optional<std::string> lastError;
    bool isBusy = false;
    std::vector<std::size_t> prunedWith;
};

// Records prewarm calls in order; model loads can be held until the test releases them.
class RecordingPrewarmer final : public quillmere::SessionCoordinating {
public:
    // The library only prewarms: a session command reaching it is a fault of the store.
    asio::awaitable<void> handleCommandWithEventSink(quillmere::SessionCommand, quillmere::SessionEventSink) override {
        throw std::logic_error("the model library started a session");
        co_return;
    }
    asio::awaitable<void> handleCommand(quillmere::SessionCommand command) override {
        const auto* prewarm = std::get_if<quillmere::SessionCommand::Prewarm>(&command.value);
        const std::string entry = "model " + (prewarm ? prewarm->modelID : std::string("?"));
        started.push_back(entry);
        if (holdModels) {
            auto gate = release;
            co_await gate.next();
        }
        finished.push_back(entry);
    }
    asio::awaitable<void> prewarmRealtimePreview(quillmere::RealtimePreviewStrategy strategy, std::optional<std::string> language) override {
        const std::string entry = "preview " + std::string(quillmere::enumName(strategy)) + " " + language.value_or("none");
        started.push_back(entry);
        finished.push_back(entry);
        co_return;
    }

    bool holdModels = false;
    quill::Channel<int> release{quill::BufferingPolicy::unbounded()};
    std::vector<std::string> started;
    std::vector<std::string> finished;
};

} // namespace modellibtest
