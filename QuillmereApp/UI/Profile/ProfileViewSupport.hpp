#pragma once
// Helpers the profile sections share.
#include <functional>
#include <memory>
#include <string>

#include <QBoxLayout>
#include <QString>
#include <QWidget>

#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"

namespace quillmere::ui {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }
inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Calls `changed` after every change of the store's configuration or state and of its model library.
class StoreObservation {
public:
    StoreObservation(std::shared_ptr<AppStore> store, std::function<void()> changed);
    ~StoreObservation();
    StoreObservation(const StoreObservation&) = delete;
    StoreObservation& operator=(const StoreObservation&) = delete;

private:
    std::shared_ptr<AppStore> store_;
    AppStore::ObserverID storeID_;
    ModelLibraryStore::ObserverID libraryID_;
};

// Secondary-coloured caption text, wrapped.
QMText* captionText(const QString& text);
// A vertical stack without margins.
QVBoxLayout* stack(QWidget* owner, int spacing);
QWidget* stackOf(std::initializer_list<QWidget*> widgets, int spacing);
// Removes and deletes every item of a layout.
void clearLayout(QLayout* layout);

} // namespace quillmere::ui
