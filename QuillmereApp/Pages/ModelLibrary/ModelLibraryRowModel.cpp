#include "QuillmereApp/Pages/ModelLibrary/ModelLibraryRowModel.hpp"

#include <algorithm>
#include <cmath>

#include "Platform/Concurrency/Executors.hpp"
#include "QuillmereApp/Models/ModelLibraryStore.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionError.hpp"

namespace quillmere::model_pages {

namespace {

std::string joinedNames(const std::vector<TranscriptionLanguage>& languages) {
    std::string out;
    for (const auto& language : languages) {
        if (!out.empty()) out += ", ";
        out += languageName(language);
    }
    return out;
}

AppAlert warning(const std::string& name, std::string message) {
    AppAlert alert;
    alert.style = AppAlert::Style::warning;
    alert.title = "Couldn't uninstall " + name;
    alert.message = std::move(message);
    return alert;
}

} // namespace

std::string ratingStars(int rating) {
    const int filled = std::clamp(rating, 0, 5);
    std::string out;
    for (int i = 0; i < 5; ++i) out += i < filled ? "\u2605" : "\u2606";
    return out;
}

std::vector<std::string> metadataPills(const ModelDescriptor& model) {
    std::vector<std::string> pills{model.isCleanupModel() ? "Cleanup" : "Speech"};
    if (model.sizeBytes) pills.push_back(formatFileByteCount(*model.sizeBytes));
    pills.push_back("Speed " + ratingStars(model.speedRating));
    pills.push_back("Accuracy " + ratingStars(model.accuracyRating));
    return pills;
}

std::string languageName(const TranscriptionLanguage& language) {
    return language.rawValue() == "auto" ? std::string("Auto") : language.displayName();
}

std::string languageSummary(const ModelDescriptor& model) {
    if (!model.isCleanupModel()) return "Understands speech in: " + joinedNames(model.languages);
    const auto& text = model.textLanguages;
    bool multilingual = text.empty() || std::any_of(text.begin(), text.end(), [](const TranscriptionLanguage& l) {
                            return l.rawValue() == "auto";
                        });
    return multilingual ? std::string("Can clean up: Multilingual text") : "Can clean up: " + joinedNames(text);
}

std::optional<std::string> usedBySummary(std::vector<std::string> profileNames) {
    if (profileNames.empty()) return std::nullopt;
    std::sort(profileNames.begin(), profileNames.end());
    std::string out = "Used by: ";
    for (std::size_t i = 0; i < profileNames.size(); ++i) out += (i ? ", " : "") + profileNames[i];
    return out;
}

int installPercent(double progress) { return static_cast<int>(std::lround(progress * 100)); }

std::string installingText(double progress) { return "Installing " + std::to_string(installPercent(progress)) + "%"; }

RowState rowState(const ModelLibraryStore& library, const ModelDescriptor& model, bool isBusy) {
    RowState state;
    state.isInstalled = library.isDescriptorInstalled(model);
    if (auto it = library.installProgressByID().find(model.id); it != library.installProgressByID().end())
        state.progress = it->second;
    state.action = state.progress ? RowAction::progress : state.isInstalled ? RowAction::none : RowAction::installButton;
    if (library.uninstallingModelIDs().contains(model.id)) state.removal = RowRemoval::removing;
    else if (state.isInstalled && !state.progress) state.removal = RowRemoval::trashButton;
    state.trailingRoom = state.isInstalled ? 42 : 0;
    state.controlsEnabled = !isBusy;
    return state;
}

ModelRowView modelRowView(const AppStore& store, const ModelDescriptor& model) {
    ModelRowView view;
    view.name = shortDisplayName(model);
    view.pills = metadataPills(model);
    view.languageLine = languageSummary(model);
    std::vector<std::string> names;
    for (const auto& profile : store.profilesUsingModel(model.id)) names.push_back(profile.name);
    view.usedBy = usedBySummary(std::move(names));
    view.showsCleanupHint = model.isCleanupModel();
    view.state = rowState(store.modelLibrary(), model, store.state().isBusy);
    return view;
}

std::string uninstallQuestion(const std::string& name) { return "Uninstall " + name + "?"; }

AppAlert uninstallBusyAlert(const std::string& name) {
    return warning(name, "The model is busy right now. Wait for its download to finish, then try again.");
}

AppAlert uninstallOutcomeAlert(const ModelLibraryStore& library, const ModelDescriptor& model, const std::string& name) {
    if (auto it = library.uninstallErrorByID().find(model.id); it != library.uninstallErrorByID().end())
        return warning(name, it->second);
    if (library.isDescriptorInstalled(model))
        return warning(name, "Its files are still on this computer. Click Refresh List, then try again.");
    AppAlert done;
    done.style = AppAlert::Style::informational;
    done.title = name + " uninstalled";
    done.message = "The model files were removed from this computer.";
    return done;
}

std::optional<quill::Task<void>> uninstallConfirmed(std::shared_ptr<AppStore> store, const ModelDescriptor& model) {
    const std::string name = shortDisplayName(model);
    auto removal = store->modelLibrary().uninstall(model);
    if (!removal) {
        store->alerts().enqueue(uninstallBusyAlert(name));
        return std::nullopt;
    }
    std::weak_ptr<AppStore> weak = store;
    auto running = *removal;
    return quill::spawn(quill::mainExecutor(), [weak, running, model, name]() -> asio::awaitable<void> {
        co_await running.completion();
        auto owner = weak.lock();
        if (!owner) co_return;
        owner->alerts().enqueue(uninstallOutcomeAlert(owner->modelLibrary(), model, name));
    });
}

} // namespace quillmere::model_pages
