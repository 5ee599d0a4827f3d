#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/App/LanguagePicker.hpp"
#include "QuillmereApp/Config/Profile.hpp"
#include "QuillmereApp/Models/ModelRecommendationService.hpp"
#include "QuillmereApp/Transcription/RemoteTranscriptionModel.hpp"

namespace quillmere {

class AppStore;

namespace profile_page {

// The language picker's closed text: the display name of the first option with exactly the selected
// code, else the selection as stored.
std::string preferredLanguageTitle(const std::string& selection, const std::vector<LanguagePickerSection>& sections);

// The header line of the recommended models block.
std::string recommendationsDescription(const RecommendedModelGroup& group);
// "Show all models" / "Show fewer"; none when there are no other compatible models.
std::optional<std::string> showAllModelsTitle(const RecommendedModelGroup& group, bool showsAllModels);
std::vector<ModelRecommendation> visibleRecommendations(const RecommendedModelGroup& group, bool showsAllModels);
bool isRecommendationSelected(const ResolvedTranscriptionTarget& target, const ModelRecommendation& recommendation);
bool isRemoteModelSelected(const ResolvedTranscriptionTarget& target, const RemoteTranscriptionModel& model);
std::string_view providerDisplayName(RemoteTranscriptionProvider provider);
// "<provider> • <model id>".
std::string remoteModelCaption(const RemoteTranscriptionModel& model);

// The "Names & Special Words" editor: its text, resynced from the stored list as the section states.
class VocabularyEditor {
public:
    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    // The section came on screen: the stored list replaces any unsaved text.
    void appear(const std::vector<CustomVocabularyEntry>& stored);
    // The stored list changed while shown: its rendering replaces the text only when it differs.
    void storedChanged(const std::vector<CustomVocabularyEntry>& stored);
    bool clearEnabled(const std::vector<CustomVocabularyEntry>& stored) const { return !stored.empty() || !text_.empty(); }
    // Parses, shows the normalized form and stores the entries.
    void save(AppStore& store, const quill::UUID& profileID);
    void clear(AppStore& store, const quill::UUID& profileID);

private:
    std::string text_;
};

// Recommendation row.
// A word starts at a letter after anything but a letter or an apostrophe; its first letter is upper-cased
// and the rest lower-cased.
std::string capitalizedWords(std::string_view text);
// "Downloading N%", N rounded half away from zero.
std::string downloadingText(double fraction);
// Rating clamped to 0...5 as filled and empty stars, five in all.
std::string ratingStars(int rating);
// Decimal units as a file-size formatter writes them ("250 MB", "1.2 GB").
std::string fileSizeText(std::int64_t bytes);

struct RecommendationRowView {
    enum class Action { downloading, selected, useModel, download };
    Action action = Action::download;
    std::optional<double> progress;
    std::string progressText;
    bool actionEnabled = true;
    std::string actionTitle;
    std::string title;
    std::optional<std::string> reason;
    std::vector<std::string> pills;
    bool isSelected = false;
};
RecommendationRowView recommendationRowView(const ModelRecommendation& recommendation, bool isSelected,
                                            std::optional<double> installProgress, bool storeBusy);

} // namespace profile_page
} // namespace quillmere
