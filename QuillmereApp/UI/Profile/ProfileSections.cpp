#include "QuillmereApp/UI/Profile/ProfileSections.hpp"

#include "QuillmereApp/UI/Profile/ProfileViewSupport.hpp"

namespace quillmere::ui {

ProfilePageView::ProfilePageView(std::shared_ptr<AppStore> store, quill::UUID profileID,
                                 std::function<SettingsSelection()> selection,
                                 std::function<void(SettingsSelection)> setSelection,
                                 std::function<void()> openModelLibrary, QWidget* parent)
    : QWidget(parent) {
    setObjectName("profilePage");
    auto* column = stack(this, 18);
    column->addWidget(new ProfileSettingsSection(store, profileID));
    column->addWidget(new ProfileModelSettingsSection(store, profileID, std::move(openModelLibrary)));
    column->addWidget(new PipelineSettingsSection(store, profileID));
    column->addWidget(new ProfileAdvancedSection(store, profileID, std::move(selection), std::move(setSelection)));
    column->addStretch();
}

QWidget* makeProfilePage(std::shared_ptr<AppStore> store, SettingsRootModel& root) {
    const auto* id = root.selection().profileID();
    if (!id) return new QWidget;
    SettingsRootModel* model = &root;
    return new ProfilePageView(
        std::move(store), *id, [model] { return model->selection(); },
        [model](SettingsSelection selection) { model->setSelection(selection); },
        [model] {
            model->setSystemTab(SystemSettingsTab::speechModels);
            model->setSelection(SettingsSelection::general(GeneralSettingsSelection::sharedSettings));
        });
}

} // namespace quillmere::ui
