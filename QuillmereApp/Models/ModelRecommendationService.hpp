#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuillmereApp/Config/Profile.hpp"
#include "QuillmereApp/Models/ModelDescriptor.hpp"

namespace quillmere {

struct ModelRecommendation {
    ModelDescriptor model;
    int64_t score = 0;
    std::vector<std::string> explanationTags;
    std::optional<std::string> whyRecommended;
    bool isInstalled = false;
    bool isCompatibleWithProfile = true;

    const std::string& id() const { return model.id; }
    friend bool operator==(const ModelRecommendation&, const ModelRecommendation&) = default;
};

struct RecommendedModelGroup {
    std::vector<ModelRecommendation> recommendedInstalled;
    // The best four not installed; the rest follow in otherCompatible.
    std::vector<ModelRecommendation> recommendedDownloadable;
    std::vector<ModelRecommendation> otherCompatible;
    std::optional<ModelRecommendation> topRecommended;
    friend bool operator==(const RecommendedModelGroup&, const RecommendedModelGroup&) = default;
};

// Ranks speech models for one profile; stateless.
class ModelRecommendationService {
public:
    static constexpr std::size_t kDownloadableShown = 4;

    RecommendedModelGroup recommendations(const Profile& profile, const std::vector<ModelDescriptor>& models,
                                          const std::vector<ModelDescriptor>& installedModels) const;
    // None for cleanup models and models that do not speak the profile's language.
    std::optional<ModelRecommendation> recommendation(const ModelDescriptor& model, const Profile& profile,
                                                      const std::set<std::string>& installedIDs) const;
    int64_t score(const ModelDescriptor& model, const Profile& profile, bool isInstalled) const;
    int64_t languageFitScore(const ModelDescriptor& model, const std::string& languageCode, bool isInstalled) const;
    std::vector<std::string> makeExplanationTags(const ModelDescriptor& model, const Profile& profile, bool isInstalled) const;

    // The profile's language as a trimmed lower-case code; empty and "Auto" give "auto".
    static std::string profileLanguageCode(const Profile& profile);
    static const std::set<std::string>& preferredModelIDs();
};

} // namespace quillmere
