#pragma once
#include <functional>
#include <memory>
#include <string>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "QuillmereApp/Pages/Onboarding/OnboardingFlow.hpp"

namespace quillmere {
class AppStore;
class PermissionsManager;
}

namespace quillmere::ui {

class OnboardingProgressBar;
class QMButton;

// The first-run window's content (780 × 620): progress bar, the current step's page and the footer.
// Pages are rebuilt when what they show changes; Return presses the footer's default button.
class OnboardingView final : public QWidget {
    Q_OBJECT
public:
    // Missing environment pieces are filled in: permissions from `readPermissions` as given, closing
    // closes this view's window, and the desktop's accessibility settings are launched detached.
    OnboardingView(std::shared_ptr<AppStore> store, OnboardingEnvironment environment,
                   OnboardingStep initialStep = OnboardingStep::welcome, QWidget* parent = nullptr);
    ~OnboardingView() override;

    OnboardingFlow& flow() const { return *flow_; }
    QWidget* page() const { return page_; }
    QWidget* footer() const { return footer_; }
    OnboardingProgressBar* progressBar() const { return progress_; }
    // The footer's action buttons, left to right, and the one Return presses.
    QList<QMButton*> actionButtons() const;
    QMButton* defaultButton() const;
    bool isRecordingHotkey() const { return isRecordingHotkey_; }

    static constexpr int kWidth = 780;
    static constexpr int kHeight = 620;
    static constexpr int kFooterHeight = 76;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void replacePage(QWidget* page);
    QWidget* buildPage();
    std::string pageKey() const;
    std::string footerKey() const;
    void buildFooter();

    std::shared_ptr<AppStore> store_;
    std::shared_ptr<OnboardingFlow> flow_;
    QWidget* progressHolder_ = nullptr;
    OnboardingProgressBar* progress_ = nullptr;
    QWidget* pageHolder_ = nullptr;
    QPointer<QWidget> page_;
    QWidget* footer_ = nullptr;
    QWidget* leadingGroup_ = nullptr;
    QWidget* actionGroup_ = nullptr;
    std::string pageKey_;
    std::string footerKey_;
    bool isRecordingHotkey_ = false;
    QTimer durationTimer_;
};

// The running program's environment: permissions from the manager (the accessibility switch is read
// again after each read, so a poll sees a change by its next tick).
OnboardingEnvironment liveOnboardingEnvironment(std::shared_ptr<PermissionsManager> permissions);

// The window content the shell shows for a first run.
QWidget* makeOnboardingContent(std::shared_ptr<AppStore> store, OnboardingEnvironment environment);

} // namespace quillmere::ui
