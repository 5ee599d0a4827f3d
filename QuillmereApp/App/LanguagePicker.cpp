#include "QuillmereApp/App/LanguagePicker.hpp"

namespace quillmere {

std::vector<LanguagePickerSection> makeLanguagePickerSections(const std::vector<TranscriptionLanguage>& recommended) {
    std::vector<LanguagePickerSection> sections;
    sections.push_back({"Auto", {LanguagePickerOption{TranscriptionLanguage::autoDetect()}}});
    LanguagePickerSection rest{"Recommended", {}};
    for (const auto& language : recommended) rest.options.push_back({language});
    if (!rest.options.empty()) sections.push_back(std::move(rest));
    return sections;
}

} // namespace quillmere
