#include "QuillmereApp/UI/MenuBar/QtShellWindows.hpp"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace quillmere {

namespace {

class QtShellWindow final : public ShellWindow {
public:
    explicit QtShellWindow(QWidget* window) : window_(window) {}

    std::optional<std::string> identifier() const override {
        if (!window_ || window_->objectName().isEmpty()) return std::nullopt;
        return window_->objectName().toStdString();
    }
    bool isTitled() const override {
        if (!window_) return false;
        const auto type = window_->windowType();
        const bool decorated = !(window_->windowFlags() & Qt::FramelessWindowHint);
        return decorated && (type == Qt::Window || type == Qt::Dialog);
    }
    std::string title() const override { return window_ ? window_->windowTitle().toStdString() : std::string(); }
    std::optional<std::string> contentTypeName() const override {
        if (!window_) return std::nullopt;
        // The root content is the window's first child widget.
        for (auto* child : window_->children()) {
            if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow())
                return std::string(widget->metaObject()->className());
        }
        return std::nullopt;
    }
    bool isVisible() const override { return window_ && window_->isVisible(); }
    bool isMinimized() const override { return window_ && window_->isMinimized(); }
    bool isOrdinaryWindow() const override {
        if (!window_) return false;
        const auto type = window_->windowType();
        return (type == Qt::Window || type == Qt::Dialog) && !window_->testAttribute(Qt::WA_ShowWithoutActivating);
    }
    void restoreFromMinimized() override {
        if (window_) window_->showNormal();
    }
    void bringToFront() override {
        if (!window_) return;
        window_->showNormal();
        window_->raise();
        window_->activateWindow();
    }

private:
    QPointer<QWidget> window_;
};

QWidget* placeholder(const QString& text, const QString& name) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* label = new QLabel(text, content);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return content;
}

QWidget* welcomePlaceholder() {
    return placeholder(QStringLiteral("Welcome to Quillmere"), QStringLiteral("welcome"));
}

QWidget* settingsPlaceholder() {
    return placeholder(QStringLiteral("Settings"), QStringLiteral("settings_placeholder"));
}

} // namespace

std::shared_ptr<ShellWindow> QtShellApplication::wrap(QWidget* window) {
    return std::make_shared<QtShellWindow>(window);
}

std::vector<std::shared_ptr<ShellWindow>> QtShellApplication::windows() const {
    std::vector<std::shared_ptr<ShellWindow>> result;
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (widget->isWindow()) result.push_back(wrap(widget));
    }
    return result;
}

OnboardingWindowController::OnboardingWindowController(ContentFactory makeContent, NotificationCenter& center)
    : makeContent_(makeContent ? std::move(makeContent) : ContentFactory(welcomePlaceholder)), center_(center) {
    observer_ = center_.subscribe(std::string(NotificationCenter::openOnboarding), [this] { showWindow(); });
}

OnboardingWindowController::~OnboardingWindowController() {
    center_.unsubscribe(observer_);
    delete window_.data();
}

void OnboardingWindowController::showWindow() {
    if (!window_) {
        window_ = new QWidget(nullptr, Qt::Window);
        window_->setAttribute(Qt::WA_DeleteOnClose);
        window_->setWindowTitle(QStringLiteral("Welcome to Quillmere"));
        window_->setFixedSize(780, 620);
        new QVBoxLayout(window_);
    }
    // A fresh flow each time, starting at its first step.
    auto* layout = window_->layout();
    while (auto* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makeContent_());
    if (auto* screen = QGuiApplication::primaryScreen()) {
        const auto area = screen->availableGeometry();
        window_->move(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

SettingsWindowController::SettingsWindowController(std::shared_ptr<QtShellApplication> application,
                                                   std::shared_ptr<SettingsWindowActivator> activator,
                                                   ContentFactory makeContent, NotificationCenter& center)
    : application_(std::move(application)), activator_(std::move(activator)),
      makeContent_(makeContent ? std::move(makeContent) : ContentFactory(settingsPlaceholder)), center_(center) {}

SettingsWindowController::~SettingsWindowController() {
    delete window_.data();
}

void SettingsWindowController::openSettingsWindow() {
    application_->setActivationPolicy(ActivationPolicy::regular);
    if (!window_) {
        window_ = new QWidget(nullptr, Qt::Window);
        window_->setAttribute(Qt::WA_DeleteOnClose);
        window_->setObjectName(QStringLiteral("quillmere_settings_window"));
        window_->setWindowTitle(QStringLiteral("Quillmere Settings"));
        window_->setMinimumSize(1040, 640);
        window_->resize(1240, 800);
        auto* layout = new QVBoxLayout(window_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(makeContent_());
        NotificationCenter* center = &center_;
        QObject::connect(window_, &QObject::destroyed, [center] { center->post(NotificationCenter::settingsDidClose); });
        window_->show();
    }
    activator_->focusSettingsWindow(SettingsWindowActivator::menuRetries);
}

} // namespace quillmere
