#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace brooksound {

// English words for the content of an SSML say-as element: letters, cardinals, ordinals, years, digits, dates,
// clock times and durations, telephone numbers and fractions. The one source of English number words of the
// synthesis front ends. Pure; callable from any thread.
struct SayAsInterpreter {
    // kind = interpretAs lower-cased and trimmed of horizontal white space; content trimmed likewise. Returns its
    // input when nothing applies; never fails.
    static std::string interpret(const std::string& content, const std::string& interpretAs,
                                 const std::optional<std::string>& format = std::nullopt);

    // The steps, public for the English normalizer and for tests.
    static std::string cardinalWords(const std::string& text);
    static std::string ordinalWords(std::int64_t n);
    static std::string yearWords(std::int64_t n);
    static std::string digitWords(const std::string& text);
    static std::string dateWords(const std::string& text, const std::optional<std::string>& format);
    static std::string timeWords(const std::string& text);
    static std::string fractionWords(const std::string& text);

    // ICU's English spell-out of an integer ("forty-two", "minus seven"); absent when ICU gives nothing.
    static std::optional<std::string> spellOut(std::int64_t value);
};

} // namespace brooksound
