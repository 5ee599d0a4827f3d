#pragma once
#include <filesystem>
#include <functional>
#include <optional>

#include "QuillmereApp/Store/HistoryExport.hpp"

class QFileDialog;
class QWidget;

namespace quillmere::ui {

// Runs the save dialog for an export (Qt's own dialog, modal): the request's title, suggested name and
// types, folder creation allowed. None when the user cancels. `onShown` sees the dialog once it is open.
std::optional<std::filesystem::path> runExportSavePanel(const FileExportRequest& request, QWidget* parent,
                                                        const std::function<void(QFileDialog*)>& onShown = nullptr);

// Hooks every dialog the history and file pages open, before it runs (tests drive them).
void setFileDialogHook(std::function<void(QFileDialog*)> hook);
const std::function<void(QFileDialog*)>& fileDialogHook();

} // namespace quillmere::ui
