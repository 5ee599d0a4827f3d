#include "QuillmereApp/Pages/Profile/ProfileModelSectionModel.hpp"

#include <algorithm>
#include <cmath>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "QuillmereApp/History/HistoryQuery.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere::profile_page {

std::string preferredLanguageTitle(const std::string& selection, const std::vector<LanguagePickerSection>& sections) {
    for (const auto& section : sections)
        for (const auto& option : section.options)
            if (option.language.rawValue() == selection) return option.language.displayName();
    return selection;
}

std::string recommendationsDescription(const RecommendedModelGroup& group) {
    if (!group.topRecommended) return "Recommendations update as you change language and task mode.";
    return group.topRecommended->whyRecommended.value_or("Best match for this profile");
}

std::optional<std::string> showAllModelsTitle(const RecommendedModelGroup& group, bool showsAllModels) {
    if (group.otherCompatible.empty()) return std::nullopt;
    return showsAllModels ? "Show fewer" : "Show all models";
}

std::vector<ModelRecommendation> visibleRecommendations(const RecommendedModelGroup& group, bool showsAllModels) {
    std::vector<ModelRecommendation> rows = group.recommendedInstalled;
    rows.insert(rows.end(), group.recommendedDownloadable.begin(), group.recommendedDownloadable.end());
    if (showsAllModels) rows.insert(rows.end(), group.otherCompatible.begin(), group.otherCompatible.end());
    return rows;
}

bool isRecommendationSelected(const ResolvedTranscriptionTarget& target, const ModelRecommendation& recommendation) {
    return target.isLocal() && target.localModelID() == recommendation.model.id;
}

bool isRemoteModelSelected(const ResolvedTranscriptionTarget& target, const RemoteTranscriptionModel& model) {
    return target.remoteTarget() && target.remoteTarget()->configurationID == model.id;
}

std::string_view providerDisplayName(RemoteTranscriptionProvider provider) { return displayName(provider); }

std::string remoteModelCaption(const RemoteTranscriptionModel& model) {
    return std::string(providerDisplayName(model.provider)) + " \u2022 " + model.modelID;
}

void VocabularyEditor::appear(const std::vector<CustomVocabularyEntry>& stored) { text_ = customVocabularyText(stored); }

void VocabularyEditor::storedChanged(const std::vector<CustomVocabularyEntry>& stored) {
    auto rendered = customVocabularyText(stored);
    if (rendered != text_) text_ = std::move(rendered);
}

void VocabularyEditor::save(AppStore& store, const quill::UUID& profileID) {
    auto entries = parseCustomVocabularyText(text_);
    text_ = customVocabularyText(entries);
    store.setCustomVocabulary(profileID, std::move(entries));
}

void VocabularyEditor::clear(AppStore& store, const quill::UUID& profileID) {
    text_.clear();
    store.setCustomVocabulary(profileID, {});
}

std::string capitalizedWords(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString out;
    // Letters and apostrophes continue a word ("don't" stays one word).
    bool continuesWord = false;
    for (int32_t i = 0; i < unicode.length();) {
        UChar32 c = unicode.char32At(i);
        i += U16_LENGTH(c);
        if (u_isalpha(c)) {
            out.append(static_cast<UChar32>(continuesWord ? u_tolower(c) : u_toupper(c)));
            continuesWord = true;
        } else {
            out.append(c);
            continuesWord = c == U'\'' || c == U'\u2019';
        }
    }
    std::string result;
    out.toUTF8String(result);
    return result;
}

std::string downloadingText(double fraction) {
    return "Downloading " + std::to_string(static_cast<long long>(std::round(fraction * 100))) + "%";
}

std::string ratingStars(int rating) {
    int filled = std::clamp(rating, 0, 5);
    std::string stars;
    for (int i = 0; i < 5; ++i) stars += i < filled ? "\u2605" : "\u2606";
    return stars;
}

std::string fileSizeText(std::int64_t bytes) { return formatHistoryByteCount(bytes); }

RecommendationRowView recommendationRowView(const ModelRecommendation& recommendation, bool isSelected,
                                            std::optional<double> installProgress, bool storeBusy) {
    RecommendationRowView view;
    view.isSelected = isSelected;
    view.title = shortDisplayName(recommendation.model);
    if (recommendation.whyRecommended) view.reason = capitalizedWords(*recommendation.whyRecommended);
    if (recommendation.model.sizeBytes) view.pills.push_back(fileSizeText(*recommendation.model.sizeBytes));
    view.pills.push_back("Speed " + ratingStars(recommendation.model.speedRating));
    view.pills.push_back("Accuracy " + ratingStars(recommendation.model.accuracyRating));
    using A = RecommendationRowView::Action;
    if (installProgress) {
        view.action = A::downloading;
        view.progress = installProgress;
        view.progressText = downloadingText(*installProgress);
        view.actionEnabled = false;
    } else if (recommendation.isInstalled && isSelected) {
        view.action = A::selected;
        view.actionTitle = "Selected";
        view.actionEnabled = false;
    } else if (recommendation.isInstalled) {
        view.action = A::useModel;
        view.actionTitle = "Use Model";
    } else {
        view.action = A::download;
        view.actionTitle = "Download";
        view.actionEnabled = !storeBusy;
    }
    return view;
}

} // namespace quillmere::profile_page
