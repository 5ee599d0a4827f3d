#include "QuillmereApp/UI/Profile/ProfileViewSupport.hpp"

namespace quillmere::ui {

StoreObservation::StoreObservation(std::shared_ptr<AppStore> store, std::function<void()> changed)
    : store_(std::move(store)) {
    storeID_ = store_->addObserver([changed](AppStoreProperty p) {
        if (p == AppStoreProperty::config || p == AppStoreProperty::state) changed();
    });
    libraryID_ = store_->modelLibrary().addObserver([changed](ModelLibraryStore::Property) { changed(); });
}

StoreObservation::~StoreObservation() {
    store_->removeObserver(storeID_);
    store_->modelLibrary().removeObserver(libraryID_);
}

QMText* captionText(const QString& text) {
    auto* label = new QMText(text, qmFont(QMFont::caption), QMColor::textSecondary);
    label->setWordWrap(true);
    return label;
}

QVBoxLayout* stack(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QWidget* stackOf(std::initializer_list<QWidget*> widgets, int spacing) {
    auto* box = new QWidget;
    auto* layout = stack(box, spacing);
    for (auto* w : widgets)
        if (w) layout->addWidget(w);
    return box;
}

void clearLayout(QLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        if (auto* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

} // namespace quillmere::ui
