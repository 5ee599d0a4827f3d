#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Store/FeatureStates.hpp"

namespace quillmere {

class AppStore;

// Where alerts appear: message boxes in the application, a log in headless mode, a script in tests.
// Main thread only.
class AlertSurface {
public:
    virtual ~AlertSurface() = default;
    // Brings the application to the front, ahead of other applications.
    virtual void activateApplication() = 0;
    virtual bool hasActiveWindow() = 0;
    // Shows the alert modal to the active window and returns at once; onClose runs on the main thread
    // when the user closed it.
    virtual void showWindowModal(const AppAlert& alert, std::function<void()> onClose) = 0;
    // Shows the alert modal to the application and returns once the user closed it.
    virtual void runApplicationModal(const AppAlert& alert) = 0;
};

// Headless: each alert is one line "alert: <title>: <message>" on standard error, closed at once.
class ConsoleAlertSurface final : public AlertSurface {
public:
    void activateApplication() override {}
    bool hasActiveWindow() override { return false; }
    void showWindowModal(const AppAlert& alert, std::function<void()> onClose) override;
    void runApplicationModal(const AppAlert& alert) override;
};

// Shows the store's queued alerts one at a time, in queue order; closing one removes it from the queue,
// which brings the next. Holds the store weakly and never changes an alert. Main thread only.
class AppAlertPresenter final : public std::enable_shared_from_this<AppAlertPresenter> {
public:
    static std::shared_ptr<AppAlertPresenter> make(std::weak_ptr<AppStore> store, std::shared_ptr<AlertSurface> surface);
    ~AppAlertPresenter();
    AppAlertPresenter(const AppAlertPresenter&) = delete;
    AppAlertPresenter& operator=(const AppAlertPresenter&) = delete;

    const std::optional<quill::UUID>& presentingAlertID() const { return presentingAlertID_; }
    const quill::UUID& observationGeneration() const { return observationGeneration_; }
    // Reads made so far (each arms one change handler).
    int observationCount() const { return observationCount_; }

    // Starts a new observation chain; a read scheduled by an earlier chain does nothing.
    void startObserving();

private:
    AppAlertPresenter(std::weak_ptr<AppStore> store, std::shared_ptr<AlertSurface> surface);
    void observeAlerts(const quill::UUID& generation);
    void armChangeHandler(const quill::UUID& generation);
    void disarm();
    void present(const AppAlert& alert);
    void finishPresentation(const quill::UUID& alertID);

    std::weak_ptr<AppStore> store_;
    std::shared_ptr<AlertSurface> surface_;
    quill::UUID observationGeneration_;
    std::optional<quill::UUID> presentingAlertID_;
    std::optional<AppAlertState::ObserverID> armedObserver_;
    int observationCount_ = 0;
};

} // namespace quillmere
