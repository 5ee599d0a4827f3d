#pragma once
// What a model card of the library shows and does, without any widget: texts, the state of its action
// area and removal slot, and the removal flow that ends in one alert.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/Models/ModelDescriptor.hpp"
#include "QuillmereApp/Store/FeatureStates.hpp"

namespace quillmere {

class AppStore;
class ModelLibraryStore;

namespace model_pages {

// Five stars for a rating clamped to 0...5: black stars first.
std::string ratingStars(int rating);
// Kind, size (when known), speed and accuracy.
std::vector<std::string> metadataPills(const ModelDescriptor& model);
// "Auto" for "auto", else the language's display name.
std::string languageName(const TranscriptionLanguage& language);
// "Can clean up: ..." for a cleanup model, "Understands speech in: ..." for a speech model.
std::string languageSummary(const ModelDescriptor& model);
// "Used by: " and the names in plain (case-sensitive) order; none for no profile.
std::optional<std::string> usedBySummary(std::vector<std::string> profileNames);
// Whole percent, halves away from zero.
int installPercent(double progress);
std::string installingText(double progress);

inline constexpr std::string_view kCleanupInstallHint =
    "Install this here, then choose it in a profile's Cleanup AI settings.";

enum class RowAction { installButton, progress, none };
enum class RowRemoval { none, trashButton, removing };

struct RowState {
    RowAction action = RowAction::installButton;
    RowRemoval removal = RowRemoval::none;
    // Room kept free at the trailing side of the information column (for the trash button).
    int trailingRoom = 0;
    std::optional<double> progress;
    bool isInstalled = false;
    // "Install" and the trash button: off while the application is busy.
    bool controlsEnabled = true;
    friend bool operator==(const RowState&, const RowState&) = default;
};
RowState rowState(const ModelLibraryStore& library, const ModelDescriptor& model, bool isBusy);

struct ModelRowView {
    std::string name;
    std::vector<std::string> pills;
    std::string languageLine;
    std::optional<std::string> usedBy;
    bool showsCleanupHint = false;
    RowState state;
};
ModelRowView modelRowView(const AppStore& store, const ModelDescriptor& model);

// The confirmation's texts.
std::string uninstallQuestion(const std::string& name);
inline constexpr std::string_view kUninstallInformativeText =
    "This removes the model files from disk. You can install it again later.";

AppAlert uninstallBusyAlert(const std::string& name);
// After the removal task ended: its error, files left behind, or success.
AppAlert uninstallOutcomeAlert(const ModelLibraryStore& library, const ModelDescriptor& model, const std::string& name);

// The confirmed removal: asks the library, and enqueues exactly one alert on the store, at once when the
// library refuses, else when the removal has ended. The returned task ends after that alert (none when
// refused).
std::optional<quill::Task<void>> uninstallConfirmed(std::shared_ptr<AppStore> store, const ModelDescriptor& model);

} // namespace model_pages
} // namespace quillmere
