#include "QuillmereApp/Pages/ModelLibrary/ModelSectionsModel.hpp"

#include <algorithm>

#include "QuillmereApp/Models/ModelLibraryStore.hpp"
#include "QuillmereApp/Pages/ModelLibrary/ModelLibraryRowModel.hpp"

namespace quillmere::model_pages {

namespace {

bool declares(const std::vector<TranscriptionLanguage>& list, const TranscriptionLanguage& language) {
    return std::find(list.begin(), list.end(), language) != list.end();
}

std::vector<TranscriptionLanguage> sortedUnique(std::vector<TranscriptionLanguage> languages) {
    std::vector<TranscriptionLanguage> unique;
    for (auto& language : languages)
        if (!declares(unique, language)) unique.push_back(std::move(language));
    std::stable_sort(unique.begin(), unique.end());
    return unique;
}

} // namespace

std::vector<FilterOption> filterOptions(const std::vector<TranscriptionLanguage>& languages) {
    std::vector<FilterOption> options{{std::nullopt, "All"}};
    for (const auto& language : languages) options.push_back({language, languageName(language)});
    return options;
}

std::string filterTitle(const LanguageFilter& filter) { return filter ? languageName(*filter) : std::string("All"); }

std::vector<ModelDescriptor> speechModels(const std::vector<ModelDescriptor>& available) {
    std::vector<ModelDescriptor> out;
    std::copy_if(available.begin(), available.end(), std::back_inserter(out),
                 [](const ModelDescriptor& m) { return !m.isCleanupModel(); });
    return out;
}

std::vector<ModelDescriptor> filteredSpeechModels(const std::vector<ModelDescriptor>& speech, const LanguageFilter& filter) {
    if (!filter) return speech;
    std::vector<ModelDescriptor> out;
    std::copy_if(speech.begin(), speech.end(), std::back_inserter(out),
                 [&](const ModelDescriptor& m) { return declares(m.languages, *filter); });
    return out;
}

std::vector<TranscriptionLanguage> speechLanguageOptions(const std::vector<ModelDescriptor>& speech) {
    std::vector<TranscriptionLanguage> all;
    for (const auto& model : speech) all.insert(all.end(), model.languages.begin(), model.languages.end());
    return sortedUnique(std::move(all));
}

std::optional<std::string> speechEmptyText(const std::vector<ModelDescriptor>& speech,
                                           const std::vector<ModelDescriptor>& filtered) {
    if (!filtered.empty()) return std::nullopt;
    if (speech.empty()) return "Refresh the list to load local speech models.";
    return "No local speech models match the selected language.";
}

std::vector<ModelDescriptor> cleanupModelList(const std::vector<ModelDescriptor>& available) {
    return ModelLibraryStore::cleanupModels(available);
}

std::vector<ModelDescriptor> filteredCleanupModels(const std::vector<ModelDescriptor>& cleanup, const LanguageFilter& filter) {
    if (!filter) return cleanup;
    std::vector<ModelDescriptor> out;
    std::copy_if(cleanup.begin(), cleanup.end(), std::back_inserter(out), [&](const ModelDescriptor& m) {
        return m.textLanguages.empty() || declares(m.textLanguages, TranscriptionLanguage::autoDetect()) ||
               declares(m.textLanguages, *filter);
    });
    return out;
}

std::vector<TranscriptionLanguage> cleanupLanguageOptions(const std::vector<ModelDescriptor>& cleanup) {
    std::vector<TranscriptionLanguage> all;
    for (const auto& model : cleanup)
        for (const auto& language : model.textLanguages)
            if (language != TranscriptionLanguage::autoDetect()) all.push_back(language);
    return sortedUnique(std::move(all));
}

std::optional<std::string> cleanupEmptyText(const std::vector<ModelDescriptor>& available,
                                            const std::vector<ModelDescriptor>& cleanup,
                                            const std::vector<ModelDescriptor>& filtered) {
    if (available.empty()) return "Refresh the model list to load local cleanup options.";
    if (cleanup.empty()) return "No local cleanup models are currently available.";
    if (filtered.empty()) return "No local cleanup models match the selected writing language.";
    return std::nullopt;
}

} // namespace quillmere::model_pages
