#include "itn/de/common.hpp"
#include "itn/word_tables.hpp"

namespace textnorm::itn::de {

namespace whitelist {

Answer parse(std::string_view text) {
    const std::string_view typed = trim(text);
    // Matches are found in the lower-cased copy and cut from the typed text, so the words around the
    // phrase keep the user's capitals.
    const LoweredText low = lower_with_offsets(typed);
    const std::string_view lowered = low.text;
    const auto typed_from = [&](std::size_t i) { return typed.substr(low.original_end(i)); };
    const auto typed_to = [&](std::size_t i) { return typed.substr(0, low.original_start(i)); };
    for (const auto& [key, written] : *WHITELIST) {
        if (lowered == key) return std::string(written);
        if (lowered.size() > key.size() && lowered.starts_with(key) && lowered[key.size()] == ' ')
            return concat({written, " ", trim(typed_from(key.size()))});
        const std::string inner = concat({" ", key, " "});
        if (const auto p = lowered.find(inner); p != std::string_view::npos) {
            const std::size_t e = p + inner.size();
            if (e == lowered.size()) return concat({typed_to(p), " ", written});
            return concat({typed_to(p), " ", written, " ", typed_from(e)});
        }
        if (lowered.size() > key.size() && lowered.ends_with(key) && lowered[lowered.size() - key.size() - 1] == ' ')
            return concat({typed_to(lowered.size() - key.size() - 1), " ", written});
    }
    return std::nullopt;
}

} // namespace whitelist

namespace spoken_punctuation {

Answer parse(std::string_view text) {
    static constexpr std::pair<std::string_view, std::string_view> PUNCTUATION_WORDS[] = {
        {"fragezeichen", "?"}, {"ausrufezeichen", "!"},       {"doppelpunkt", ":"},
        {"semikolon", ";"},    {"punkt", "."},                {"komma", ","},
        {"bindestrich", "-"},  {"gedankenstrich", "\u2014"}, {"anf\u00fchrungszeichen", "\""}};
    const std::string lowered = lower(trim(text));
    for (const auto& [spoken, mark] : PUNCTUATION_WORDS)
        if (lowered == spoken) return std::string(mark);
    return std::nullopt;
}

} // namespace spoken_punctuation

} // namespace textnorm::itn::de
