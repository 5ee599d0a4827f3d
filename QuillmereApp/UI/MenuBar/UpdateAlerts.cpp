#include "QuillmereApp/UI/MenuBar/UpdateAlerts.hpp"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace quillmere {

void presentUpdateCheckResult(const std::shared_ptr<UpdaterController>& updater, const UpdateCheckResult& result) {
    auto* box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("quillmere_update_box"));
    box->setWindowTitle(QStringLiteral("Software Update"));
    switch (result.kind) {
    case UpdateCheckResult::Kind::failed:
        box->setIcon(QMessageBox::Warning);
        box->setText(QStringLiteral("Quillmere could not check for updates."));
        box->setInformativeText(QString::fromStdString(result.message));
        box->addButton(QMessageBox::Ok);
        break;
    case UpdateCheckResult::Kind::upToDate:
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("You’re up to date."));
        box->setInformativeText(QStringLiteral("Quillmere is the newest version available."));
        box->addButton(QMessageBox::Ok);
        break;
    case UpdateCheckResult::Kind::found: {
        const auto item = *result.item;
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("Quillmere %1 is available.").arg(QString::fromStdString(item.displayVersionString)));
        auto* open = box->addButton(QStringLiteral("Open Release Page"), QMessageBox::AcceptRole);
        auto* skip = box->addButton(QStringLiteral("Skip This Version"), QMessageBox::DestructiveRole);
        auto* later = box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
        QObject::connect(open, &QPushButton::clicked, [updater, item] {
            if (updater->install(item)) QDesktopServices::openUrl(QUrl(QString::fromStdString(item.link)));
        });
        QObject::connect(skip, &QPushButton::clicked, [updater, item] { updater->skip(item); });
        QObject::connect(later, &QPushButton::clicked, [updater, item] { updater->dismiss(item); });
        break;
    }
    }
    box->open();
}

} // namespace quillmere
