#include "QuillmereApp/UI/QtAlertSurface.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace quillmere {

namespace {
QMessageBox::Icon iconFor(AppAlert::Style style) {
    switch (style) {
    case AppAlert::Style::informational: return QMessageBox::Information;
    case AppAlert::Style::warning: return QMessageBox::Warning;
    case AppAlert::Style::critical: return QMessageBox::Critical;
    }
    return QMessageBox::Information;
}

QMessageBox* makeBox(const AppAlert& alert, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setIcon(iconFor(alert.style));
    box->setWindowTitle(QString::fromStdString(alert.title));
    box->setText(QString::fromStdString(alert.title));
    box->setInformativeText(QString::fromStdString(alert.message));
    box->addButton(QString::fromStdString(alert.buttonTitle), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}
} // namespace

void QtAlertSurface::activateApplication() {
    if (QWidget* window = QApplication::activeWindow()) {
        window->raise();
        window->activateWindow();
    }
}

bool QtAlertSurface::hasActiveWindow() { return QApplication::activeWindow() != nullptr; }

void QtAlertSurface::showWindowModal(const AppAlert& alert, std::function<void()> onClose) {
    QMessageBox* box = makeBox(alert, QApplication::activeWindow());
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QMessageBox::finished, box, [onClose = std::move(onClose)](int) { onClose(); });
    box->open();
}

void QtAlertSurface::runApplicationModal(const AppAlert& alert) {
    QMessageBox* box = makeBox(alert, nullptr);
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
}

} // namespace quillmere
