#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// How a dictation's words are written: separated by blanks, and with a capital first letter.
struct InsertionTextTraits {
    bool usesWordSpaces = true;
    bool capitalizesFirstLetter = true;
    friend bool operator==(const InsertionTextTraits&, const InsertionTextTraits&) = default;
};

// A language code, when given and not blank, decides alone; otherwise the first scalar of `trimmedText`.
InsertionTextTraits insertionTextTraits(const std::optional<std::string>& languageCode, std::string_view trimmedText);

// The text for a target whose surroundings are unknown (pasting, or with smart punctuation off).
std::string prepareInsertionText(std::string_view text, const std::optional<std::string>& languageCode,
                                 bool smartPunctuation);

// The text for a field whose character before the insertion point is known (smart punctuation on).
// `characterBefore` is one whole user-perceived character in UTF-8.
std::string prepareInsertionTextInContext(std::string_view text, bool continuation,
                                          const std::optional<std::string>& characterBefore,
                                          const std::optional<std::string>& languageCode);

std::string normalizeInsertionSpacing(std::string_view text);
std::string capitalizeFirstLetter(std::string_view text);
std::string appendTrailingSpaceIfNeeded(std::string_view text);

// The user-perceived character just before a UTF-16 offset of `value` (the end when the selection is
// unknown), or none at the start.
std::optional<std::string> characterBeforeInsertionPoint(const std::optional<std::string>& value, int64_t location,
                                                         bool selectionMissing);

struct SplicedText {
    std::string value;
    int64_t caret = 0; // UTF-16 units
};
// Replaces the UTF-16 range (clamped into the value) by `text`; the caret lands behind it.
SplicedText spliceInsertionText(std::string_view text, std::string_view value, int64_t location, int64_t length);

// The number of UTF-16 units of UTF-8 text.
int64_t utf16Length(std::string_view text);

} // namespace quillmere
