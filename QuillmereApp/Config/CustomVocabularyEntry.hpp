#pragma once
#include <string>
#include <vector>

namespace quillmere {

// One term of a profile's custom vocabulary with the other spellings it may be heard as.
struct CustomVocabularyEntry {
    std::string text;
    std::vector<std::string> aliases;

    friend bool operator==(const CustomVocabularyEntry&, const CustomVocabularyEntry&) = default;
};

} // namespace quillmere
