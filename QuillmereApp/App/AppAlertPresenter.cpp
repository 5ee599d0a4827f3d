#include "QuillmereApp/App/AppAlertPresenter.hpp"

#include <cstdio>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere {

void ConsoleAlertSurface::showWindowModal(const AppAlert& alert, std::function<void()> onClose) {
    runApplicationModal(alert);
    onClose();
}

void ConsoleAlertSurface::runApplicationModal(const AppAlert& alert) {
    std::fprintf(stderr, "alert: %s: %s\n", alert.title.c_str(), alert.message.c_str());
    std::fflush(stderr);
}

std::shared_ptr<AppAlertPresenter> AppAlertPresenter::make(std::weak_ptr<AppStore> store,
                                                           std::shared_ptr<AlertSurface> surface) {
    std::shared_ptr<AppAlertPresenter> presenter(new AppAlertPresenter(std::move(store), std::move(surface)));
    presenter->startObserving();
    return presenter;
}

AppAlertPresenter::AppAlertPresenter(std::weak_ptr<AppStore> store, std::shared_ptr<AlertSurface> surface)
    : store_(std::move(store)), surface_(std::move(surface)) {}

AppAlertPresenter::~AppAlertPresenter() { disarm(); }

void AppAlertPresenter::startObserving() {
    observationGeneration_ = quill::UUID();
    observeAlerts(observationGeneration_);
}

void AppAlertPresenter::disarm() {
    if (!armedObserver_) return;
    if (auto store = store_.lock()) store->alerts().removeObserver(*armedObserver_);
    armedObserver_.reset();
}

void AppAlertPresenter::armChangeHandler(const quill::UUID& generation) {
    auto store = store_.lock();
    if (!store) return;
    disarm();
    std::weak_ptr<AppAlertPresenter> weak = weak_from_this();
    // Fires once, for the first change after this read, and only schedules the next read: the change
    // is complete before the queue is read again.
    armedObserver_ = store->alerts().addObserver([weak, generation](AppAlertProperty) {
        auto presenter = weak.lock();
        if (!presenter) return;
        presenter->disarm();
        auto reobserve = [weak, generation] {
            if (auto alive = weak.lock()) alive->observeAlerts(generation);
        };
        asio::post(quill::mainExecutor(), reobserve);
    });
}

void AppAlertPresenter::observeAlerts(const quill::UUID& generation) {
    if (generation != observationGeneration_) return;
    auto store = store_.lock();
    if (!store) return;
    ++observationCount_;
    armChangeHandler(generation);
    const auto& queue = store->alerts().queue();
    if (queue.empty()) return;
    if (presentingAlertID_) return;
    const AppAlert head = queue.front();
    store.reset();
    present(head);
}

void AppAlertPresenter::present(const AppAlert& alert) {
    presentingAlertID_ = alert.id;
    surface_->activateApplication();
    if (surface_->hasActiveWindow()) {
        std::weak_ptr<AppAlertPresenter> weak = weak_from_this();
        const quill::UUID id = alert.id;
        surface_->showWindowModal(alert, [weak, id] {
            if (auto presenter = weak.lock()) presenter->finishPresentation(id);
        });
        return;
    }
    // Keeps the presenter alive across the modal run.
    auto self = shared_from_this();
    surface_->runApplicationModal(alert);
    finishPresentation(alert.id);
}

void AppAlertPresenter::finishPresentation(const quill::UUID& alertID) {
    presentingAlertID_.reset();
    if (auto store = store_.lock()) store->alerts().dismiss(alertID);
}

} // namespace quillmere
