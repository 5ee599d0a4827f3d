#include "QuillmereApp/UI/History/ExportSavePanel.hpp"

#include <QFileDialog>
#include <QTimer>

namespace quillmere::ui {

namespace {
std::function<void(QFileDialog*)>& hookSlot() {
    static std::function<void(QFileDialog*)> hook;
    return hook;
}
} // namespace

void setFileDialogHook(std::function<void(QFileDialog*)> hook) { hookSlot() = std::move(hook); }
const std::function<void(QFileDialog*)>& fileDialogHook() { return hookSlot(); }

std::optional<std::filesystem::path> runExportSavePanel(const FileExportRequest& request, QWidget* parent,
                                                        const std::function<void(QFileDialog*)>& onShown) {
    QFileDialog dialog(parent, QString::fromStdString(request.title));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList types;
    for (const auto& type : request.allowedContentTypes) types << QString::fromStdString(type);
    dialog.setMimeTypeFilters(types);
    dialog.selectFile(QString::fromStdString(request.suggestedFileName));
    dialog.setObjectName("exportSavePanel");
    auto hook = onShown ? onShown : fileDialogHook();
    if (hook) QTimer::singleShot(0, &dialog, [&dialog, hook] { hook(&dialog); });
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    auto files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return std::filesystem::path(files.front().toStdString());
}

} // namespace quillmere::ui
