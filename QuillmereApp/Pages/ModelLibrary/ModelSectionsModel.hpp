#pragma once
// The lists, filters and empty texts of the Speech Models and LLM Models tabs.
#include <optional>
#include <string>
#include <vector>

#include "QuillmereApp/Models/ModelDescriptor.hpp"

namespace quillmere::model_pages {

// A language filter's value: none means every language.
using LanguageFilter = std::optional<TranscriptionLanguage>;

struct FilterOption {
    LanguageFilter value;
    std::string title;
    friend bool operator==(const FilterOption&, const FilterOption&) = default;
};
// "All", then one option per language in the given order.
std::vector<FilterOption> filterOptions(const std::vector<TranscriptionLanguage>& languages);
// "All" or the language's name.
std::string filterTitle(const LanguageFilter& filter);

// Speech Models: the catalog's speech models in catalog order.
std::vector<ModelDescriptor> speechModels(const std::vector<ModelDescriptor>& available);
std::vector<ModelDescriptor> filteredSpeechModels(const std::vector<ModelDescriptor>& speech, const LanguageFilter& filter);
// Every spoken language of the list once, ordered by display name.
std::vector<TranscriptionLanguage> speechLanguageOptions(const std::vector<ModelDescriptor>& speech);
// None while the filtered list has rows.
std::optional<std::string> speechEmptyText(const std::vector<ModelDescriptor>& speech,
                                           const std::vector<ModelDescriptor>& filtered);

// LLM Models: the cleanup models in the local catalog's order.
std::vector<ModelDescriptor> cleanupModelList(const std::vector<ModelDescriptor>& available);
// A model without text languages, or declared for "auto", handles every language.
std::vector<ModelDescriptor> filteredCleanupModels(const std::vector<ModelDescriptor>& cleanup, const LanguageFilter& filter);
// Every written language of the list but "auto", once, ordered by display name.
std::vector<TranscriptionLanguage> cleanupLanguageOptions(const std::vector<ModelDescriptor>& cleanup);
std::optional<std::string> cleanupEmptyText(const std::vector<ModelDescriptor>& available,
                                            const std::vector<ModelDescriptor>& cleanup,
                                            const std::vector<ModelDescriptor>& filtered);

} // namespace quillmere::model_pages
