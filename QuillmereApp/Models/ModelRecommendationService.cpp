#include "QuillmereApp/Models/ModelRecommendationService.hpp"

#include <algorithm>
#include <cctype>

#include "Platform/Text/TextFolding.hpp"

namespace quillmere {

namespace {

constexpr int64_t kSizeBonusLimit = 800'000'000;

std::string trimmedLowercase(std::string_view text) {
    auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool usesCustomVocabulary(const ModelDescriptor& model, const Profile& profile) {
    return !profile.customVocabulary.empty() && model.hasCapability(ModelCapability::customVocabulary);
}

std::optional<std::string> useCaseTag(ModelUseCase useCase) {
    switch (useCase) {
    case ModelUseCase::general: return std::nullopt;
    case ModelUseCase::coreMultilingual: return "recommended local batch model";
    case ModelUseCase::englishAccuracy: return "best English accuracy";
    case ModelUseCase::fastDownload: return "smaller and faster to install";
    case ModelUseCase::japanese: return "dedicated Japanese model";
    case ModelUseCase::mandarin: return "dedicated Mandarin model";
    case ModelUseCase::extendedLanguages: return "widest language coverage";
    case ModelUseCase::cleanupPostProcessing: return "cleanup AI model";
    }
    return std::nullopt;
}

// Rows: auto, en, ja, zh, other; columns: coreMultilingual, englishAccuracy, fastDownload, japanese,
// mandarin, extendedLanguages, anything else.
constexpr int64_t kLanguageFit[5][7] = {{160, 60, 60, 60, 60, 45, 60},
                                        {95, 85, 125, 50, 50, 35, 50},
                                        {40, 40, 40, 170, 40, 70, 40},
                                        {40, 40, 40, 40, 170, 70, 40},
                                        {155, 50, 50, 50, 50, 60, 50}};
constexpr int64_t kInstalledEnglishAccuracyFit = 150;

} // namespace

std::string ModelRecommendationService::profileLanguageCode(const Profile& profile) {
    return trimmedLowercase(TranscriptionLanguage::normalizedCode(profile.preferredLanguage));
}

const std::set<std::string>& ModelRecommendationService::preferredModelIDs() {
    static const std::set<std::string> ids{"Brookworks/parakeet-ultra-coreml", "Brookworks/quaver-2-coreml"};
    return ids;
}

int64_t ModelRecommendationService::languageFitScore(const ModelDescriptor& model, const std::string& code, bool isInstalled) const {
    const int row = code == "auto" ? 0 : code == "en" ? 1 : code == "ja" ? 2 : code == "zh" ? 3 : 4;
    int column = 6;
    switch (model.useCase) {
    case ModelUseCase::coreMultilingual: column = 0; break;
    case ModelUseCase::englishAccuracy: column = 1; break;
    case ModelUseCase::fastDownload: column = 2; break;
    case ModelUseCase::japanese: column = 3; break;
    case ModelUseCase::mandarin: column = 4; break;
    case ModelUseCase::extendedLanguages: column = 5; break;
    default: break;
    }
    if (row == 1 && column == 1 && isInstalled) return kInstalledEnglishAccuracyFit;
    return kLanguageFit[row][column];
}

int64_t ModelRecommendationService::score(const ModelDescriptor& model, const Profile& profile, bool isInstalled) const {
    int64_t total = languageFitScore(model, profileLanguageCode(profile), isInstalled);
    if (isInstalled) total += 30;
    total += profile.taskMode == ProfileTaskMode::fileTranscription ? 35 : 30;
    if (usesCustomVocabulary(model, profile)) total += 20;
    if (model.useCase == ModelUseCase::fastDownload) total += 12;
    if (model.sizeBytes && *model.sizeBytes <= kSizeBonusLimit) total += 10;
    if (preferredModelIDs().contains(model.id)) total += 6;
    return total;
}

std::vector<std::string> ModelRecommendationService::makeExplanationTags(const ModelDescriptor& model, const Profile& profile,
                                                                         bool isInstalled) const {
    std::vector<std::string> tags;
    if (isInstalled) tags.emplace_back("already installed");
    const std::string code = profileLanguageCode(profile);
    const TranscriptionLanguage language(code);
    // An unknown code's display name is the code upper-cased, so lower-casing gives the code back.
    if (code != "auto" && model.supportsLanguage(language)) tags.push_back("matches " + trimmedLowercase(language.displayName()));
    if (auto tag = useCaseTag(model.useCase)) tags.push_back(*tag);
    if (usesCustomVocabulary(model, profile)) tags.emplace_back("supports custom vocabulary");
    if (model.engineID == "brook") tags.emplace_back("fast on-device (ANE)");
    if (tags.empty()) tags.emplace_back("best match");
    return tags;
}

std::optional<ModelRecommendation> ModelRecommendationService::recommendation(const ModelDescriptor& model, const Profile& profile,
                                                                              const std::set<std::string>& installedIDs) const {
    if (model.isCleanupModel()) return std::nullopt;
    if (!model.supportsLanguage(TranscriptionLanguage(profileLanguageCode(profile)))) return std::nullopt;
    ModelRecommendation out;
    out.model = model;
    out.isInstalled = installedIDs.contains(model.id);
    out.score = score(model, profile, out.isInstalled);
    out.explanationTags = makeExplanationTags(model, profile, out.isInstalled);
    if (!out.explanationTags.empty()) out.whyRecommended = out.explanationTags.front();
    out.isCompatibleWithProfile = true;
    return out;
}

RecommendedModelGroup ModelRecommendationService::recommendations(const Profile& profile, const std::vector<ModelDescriptor>& models,
                                                                  const std::vector<ModelDescriptor>& installedModels) const {
    std::set<std::string> installedIDs;
    for (const auto& m : installedModels) installedIDs.insert(m.id);
    std::vector<ModelRecommendation> ranked;
    for (const auto& m : models)
        if (auto r = recommendation(m, profile, installedIDs)) ranked.push_back(std::move(*r));
    std::stable_sort(ranked.begin(), ranked.end(), [](const ModelRecommendation& a, const ModelRecommendation& b) {
        if (a.score != b.score) return a.score > b.score;
        return quill::localizedCaseInsensitiveCompare(a.model.name, b.model.name) < 0;
    });
    RecommendedModelGroup group;
    if (!ranked.empty()) group.topRecommended = ranked.front();
    for (auto& r : ranked) {
        if (r.isInstalled) group.recommendedInstalled.push_back(std::move(r));
        else if (group.recommendedDownloadable.size() < kDownloadableShown) group.recommendedDownloadable.push_back(std::move(r));
        else group.otherCompatible.push_back(std::move(r));
    }
    return group;
}

} // namespace quillmere
