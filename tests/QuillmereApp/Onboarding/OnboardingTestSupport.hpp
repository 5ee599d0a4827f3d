#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Platform/Files/ApplicationSupport.hpp"
#include "QuillmereApp/Models/ModelDescriptor.hpp"
#include "StoreTestSupport.hpp"

namespace quillmere::testing {

inline const std::string kUnifiedEnglishID = "Brookworks/parakeet-unified-en-0.6b-coreml";
inline const std::string kEnglishV2ID = "Brookworks/parakeet-tdt-0.6b-v2-coreml";
inline const std::string kUltraID = "Brookworks/parakeet-ultra-coreml";

// A speech model of the on-device engine.
inline ModelDescriptor onboardingSpeechModel(const std::string& id, std::vector<std::string> languages,
                                             ModelUseCase useCase = ModelUseCase::general,
                                             std::optional<std::int64_t> size = std::nullopt) {
    ModelDescriptor d;
    d.id = id;
    d.name = id;
    d.engineID = "brook";
    d.version = "1";
    d.source = "hub";
    d.useCase = useCase;
    d.sizeBytes = size;
    d.speedRating = 4;
    d.accuracyRating = 5;
    for (const auto& l : languages) d.languages.emplace_back(l);
    return d;
}

// Ultra (multilingual) and the two English models, all offering English.
inline std::vector<ModelDescriptor> onboardingEnglishCatalog() {
    return {onboardingSpeechModel(kUltraID, {"en", "fr", "de"}, ModelUseCase::coreMultilingual, 2'400'000'000),
            onboardingSpeechModel(kEnglishV2ID, {"en"}, ModelUseCase::englishAccuracy, 620'000'000),
            onboardingSpeechModel(kUnifiedEnglishID, {"en"}, ModelUseCase::englishAccuracy, 640'000'000)};
}

// Two profiles, the active one speaking English; the login item goes to a private folder.
inline void prepareOnboardingStore(StoreHarness& harness) {
    quill::setUserConfigOverride(harness.dir / "config");
    auto config = twoProfileConfig();
    config.profiles[0].preferredLanguage = "en";
    harness.store->applyBootstrapSnapshot(config, std::nullopt);
    harness.settle();
}

} // namespace quillmere::testing
