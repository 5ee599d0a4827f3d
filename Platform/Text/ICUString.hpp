#pragma once
#include <string>
#include <string_view>

#include <unicode/unistr.h>

// Between UTF-8 text and ICU's UTF-16 strings.
namespace quill {

inline icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

inline std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace quill
