#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/App/LanguagePicker.hpp"
#include "QuillmereApp/Pages/Profile/CleanupSectionModel.hpp"
#include "QuillmereApp/Pages/Profile/ProfileAutomationModel.hpp"
#include "QuillmereApp/Pages/Profile/ProfileModelSectionModel.hpp"
#include "QuillmereApp/Pages/Settings/SettingsNavigation.hpp"
#include "QuillmereApp/Pages/Settings/SettingsRootModel.hpp"
#include "QuillmereApp/UI/Kit/QMInputs.hpp"
#include "QuillmereApp/UI/Settings/SettingsElements.hpp"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace quillmere {
class AppStore;
class HotkeyRecorderButton;
}

namespace quillmere::ui {

class QMText;
class QMSwitch;
class QMButton;

// Keeps a store observer for the widget's lifetime.
class StoreObservation;

// The language select of a profile: option titles are display names, the closed text follows the
// first exact match. `onSelect` receives the chosen code.
QMSelect* makePreferredLanguagePicker(const QString& title, const std::string& selection,
                                      const std::vector<LanguagePickerSection>& sections,
                                      std::function<void(const std::string&)> onSelect);

// Profile Basics: name, shortcut, output, typing target, preview and history.
class ProfileSettingsSection final : public QWidget {
    Q_OBJECT
public:
    ProfileSettingsSection(std::shared_ptr<AppStore> store, quill::UUID profileID, QWidget* parent = nullptr);
    ~ProfileSettingsSection() override;
    bool isRecordingProfileHotkey() const { return isRecording_; }

private:
    void rebuild();
    void sync();
    std::shared_ptr<AppStore> store_;
    quill::UUID profileID_;
    std::unique_ptr<StoreObservation> observation_;
    QVBoxLayout* layout_;
    bool isRecording_ = false;
    std::optional<ProfileTaskMode> builtMode_;
    QPointer<QLineEdit> name_;
    QPointer<HotkeyRecorderButton> recorder_;
    QPointer<QWidget> clear_;
    QPointer<QMSelect> output_;
    QPointer<QMSelect> insertTarget_;
    QPointer<QWidget> insertRow_;
    QPointer<QMSwitch> preview_;
    QPointer<QMSwitch> history_;
    QPointer<QWidget> hint_;
};

// One recommended on-device model with the action its state allows.
class ProfileModelRecommendationRow final : public QWidget {
    Q_OBJECT
public:
    ProfileModelRecommendationRow(std::shared_ptr<AppStore> store, quill::UUID profileID,
                                  ModelRecommendation recommendation, bool isSelected, QWidget* parent = nullptr);
    const profile_page::RecommendationRowView& view() const { return view_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    profile_page::RecommendationRowView view_;
};

// Speech Recognition, and "Names & Special Words" when the profile's model can use it.
class ProfileModelSettingsSection final : public QWidget {
    Q_OBJECT
public:
    ProfileModelSettingsSection(std::shared_ptr<AppStore> store, quill::UUID profileID,
                                std::function<void()> openModelLibrary, QWidget* parent = nullptr);
    ~ProfileModelSettingsSection() override;
    profile_page::VocabularyEditor& vocabulary() { return vocabulary_; }

protected:
    void showEvent(QShowEvent*) override;

private:
    void rebuild();
    QWidget* speechCard(const Profile& profile);
    QWidget* vocabularyContent();
    std::shared_ptr<AppStore> store_;
    quill::UUID profileID_;
    std::function<void()> openModelLibrary_;
    std::unique_ptr<StoreObservation> observation_;
    QVBoxLayout* layout_;
    QPointer<QWidget> speech_;
    QPointer<SettingsCard> vocabularyCard_;
    QPointer<QPlainTextEdit> vocabularyEditor_;
    QPointer<QWidget> vocabularyClear_;
    bool showsAllModels_ = false;
    profile_page::VocabularyEditor vocabulary_;
    std::optional<std::vector<CustomVocabularyEntry>> shownVocabulary_;
};

// A titled outcome box tinted by `tint`.
class PipelineResultBox final : public QWidget {
    Q_OBJECT
public:
    PipelineResultBox(const QString& title, const QString& text, QColor tint, QWidget* parent = nullptr);
    QColor tint() const { return tint_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor tint_;
};

// Cleanup AI: switches, the model, strength, presets, instructions and the sample-text test.
class PipelineSettingsSection final : public QWidget {
    Q_OBJECT
public:
    PipelineSettingsSection(std::shared_ptr<AppStore> store, quill::UUID profileID, QWidget* parent = nullptr);
    ~PipelineSettingsSection() override;
    SettingsCard* card() const { return card_; }
    profile_page::CleanupTestPanel& testPanel() { return *panel_; }

private:
    QWidget* content();
    void sync();
    std::shared_ptr<AppStore> store_;
    quill::UUID profileID_;
    std::unique_ptr<StoreObservation> observation_;
    std::shared_ptr<profile_page::CleanupTestPanel> panel_;
    QPointer<SettingsCard> card_;
    std::function<void()> syncContent_;
};

// One application of a pane, with its add or remove button.
class ProfileApplicationRow final : public QWidget {
    Q_OBJECT
public:
    ProfileApplicationRow(const profile_page::ProfileApplicationRow& row, const QString& actionSymbol,
                          const QString& actionLabel, std::function<void()> action, QWidget* parent = nullptr);
    QAbstractButton* actionButton() const { return button_; }

private:
    QAbstractButton* button_;
};

// Profile Automation: the applications that pick this profile, and its removal.
class ProfileAdvancedSection final : public QWidget {
    Q_OBJECT
public:
    ProfileAdvancedSection(std::shared_ptr<AppStore> store, quill::UUID profileID,
                           std::function<SettingsSelection()> selection,
                           std::function<void(SettingsSelection)> setSelection, QWidget* parent = nullptr);
    ~ProfileAdvancedSection() override;
    // Replaces the loaded applications (tests hand fixtures); a folder walk still running is then ignored.
    void setApplications(std::vector<InstalledApplicationInfo> applications);
    QMessageBox* deleteConfirmation() const { return confirmation_; }

protected:
    void showEvent(QShowEvent*) override;

private:
    void rebuild();
    void buildCard(bool hasProfile);
    void loadApplications();
    void applyApplications(std::vector<InstalledApplicationInfo> applications);
    void confirmDelete();
    std::shared_ptr<AppStore> store_;
    quill::UUID profileID_;
    std::function<SettingsSelection()> selection_;
    std::function<void(SettingsSelection)> setSelection_;
    std::unique_ptr<StoreObservation> observation_;
    std::vector<InstalledApplicationInfo> applications_;
    // Only the latest load or set lands: an older folder walk that ends late never replaces a newer list.
    uint64_t applicationsGeneration_ = 0;
    QString searchText_;
    QVBoxLayout* layout_;
    QPointer<QWidget> card_;
    bool hasProfile_ = false;
    QHBoxLayout* panes_ = nullptr;
    QPointer<QWidget> deleteButton_;
    QPointer<QMessageBox> confirmation_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A profile's page: the four sections one under the other.
class ProfilePageView final : public QWidget {
    Q_OBJECT
public:
    ProfilePageView(std::shared_ptr<AppStore> store, quill::UUID profileID, std::function<SettingsSelection()> selection,
                    std::function<void(SettingsSelection)> setSelection, std::function<void()> openModelLibrary,
                    QWidget* parent = nullptr);
};

// The page the settings window shows for its selected profile: the sidebar selection is the root model's,
// and "Open Speech Models" moves to the shared settings page's Speech Models tab.
QWidget* makeProfilePage(std::shared_ptr<AppStore> store, SettingsRootModel& root);

} // namespace quillmere::ui
