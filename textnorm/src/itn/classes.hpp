#pragma once
// The spoken-to-written class grammars the chains call. Each class parser takes the text of an
// expression or a sentence window and returns its written form, or nothing when the text is not of
// its class; a pass rewrites what it recognizes in a whole text and copies the rest.
#include <optional>
#include <string>
#include <string_view>

namespace textnorm::itn {

using Answer = std::optional<std::string>;
// An English number reader: a phrase to its value, or nothing.
using NumberReader = std::optional<__int128> (*)(std::string_view);

#define TEXTNORM_ITN_CLASS(lang, cls) \
    namespace lang::cls {             \
    Answer parse(std::string_view text); \
    }
#define TEXTNORM_ITN_PASS(lang, cls)  \
    namespace lang::cls {             \
    std::string parse(std::string_view text); \
    }

TEXTNORM_ITN_CLASS(en, whitelist)
TEXTNORM_ITN_CLASS(en, spoken_punctuation)
TEXTNORM_ITN_CLASS(en, word)
TEXTNORM_ITN_CLASS(en, time)
TEXTNORM_ITN_CLASS(en, date)
TEXTNORM_ITN_CLASS(en, money)
TEXTNORM_ITN_CLASS(en, measure)
TEXTNORM_ITN_CLASS(en, decimal)
TEXTNORM_ITN_CLASS(en, telephone)
TEXTNORM_ITN_CLASS(en, electronic)
TEXTNORM_ITN_CLASS(en, fraction)
TEXTNORM_ITN_CLASS(en, ordinal)
namespace en::cardinal {
// The English cardinal class reads its number with the reader it is given.
Answer parse(std::string_view text, NumberReader reader);
} // namespace en::cardinal

TEXTNORM_ITN_CLASS(de, whitelist)
TEXTNORM_ITN_CLASS(de, spoken_punctuation)
TEXTNORM_ITN_CLASS(de, time)
TEXTNORM_ITN_CLASS(de, date)
TEXTNORM_ITN_CLASS(de, money)
TEXTNORM_ITN_CLASS(de, measure)
TEXTNORM_ITN_CLASS(de, electronic)
TEXTNORM_ITN_CLASS(de, ordinal)
TEXTNORM_ITN_CLASS(de, fraction)
TEXTNORM_ITN_CLASS(de, decimal)
TEXTNORM_ITN_CLASS(de, cardinal)
TEXTNORM_ITN_CLASS(de, telephone)

TEXTNORM_ITN_CLASS(es, whitelist)
TEXTNORM_ITN_CLASS(es, spoken_punctuation)
TEXTNORM_ITN_CLASS(es, time)
TEXTNORM_ITN_CLASS(es, date)
TEXTNORM_ITN_CLASS(es, money)
TEXTNORM_ITN_CLASS(es, measure)
TEXTNORM_ITN_CLASS(es, electronic)
TEXTNORM_ITN_CLASS(es, ordinal)
TEXTNORM_ITN_CLASS(es, fraction)
TEXTNORM_ITN_CLASS(es, decimal)
TEXTNORM_ITN_CLASS(es, cardinal)
TEXTNORM_ITN_CLASS(es, telephone)

TEXTNORM_ITN_CLASS(fr, whitelist)
TEXTNORM_ITN_CLASS(fr, spoken_punctuation)
TEXTNORM_ITN_CLASS(fr, letters)
TEXTNORM_ITN_CLASS(fr, time)
TEXTNORM_ITN_CLASS(fr, date)
TEXTNORM_ITN_CLASS(fr, money)
TEXTNORM_ITN_CLASS(fr, measure)
TEXTNORM_ITN_CLASS(fr, electronic)
TEXTNORM_ITN_CLASS(fr, fraction)
TEXTNORM_ITN_CLASS(fr, ordinal)
TEXTNORM_ITN_CLASS(fr, decimal)
TEXTNORM_ITN_CLASS(fr, cardinal)
TEXTNORM_ITN_CLASS(fr, telephone)

TEXTNORM_ITN_PASS(hi, whitelist)
TEXTNORM_ITN_PASS(hi, money)
TEXTNORM_ITN_PASS(hi, date)
TEXTNORM_ITN_PASS(hi, time)
TEXTNORM_ITN_PASS(hi, measure)
TEXTNORM_ITN_PASS(hi, fraction)
TEXTNORM_ITN_PASS(hi, ordinal)
TEXTNORM_ITN_PASS(hi, decimal)
TEXTNORM_ITN_PASS(hi, cardinal)
TEXTNORM_ITN_PASS(hi, telephone)
TEXTNORM_ITN_PASS(hi, address)

TEXTNORM_ITN_PASS(ja, fraction)
TEXTNORM_ITN_PASS(ja, decimal)
TEXTNORM_ITN_PASS(ja, date)
TEXTNORM_ITN_PASS(ja, time)
TEXTNORM_ITN_PASS(ja, ordinal)
TEXTNORM_ITN_PASS(ja, cardinal)

TEXTNORM_ITN_PASS(zh, whitelist)
TEXTNORM_ITN_PASS(zh, money)
TEXTNORM_ITN_PASS(zh, fraction)
TEXTNORM_ITN_PASS(zh, time)
TEXTNORM_ITN_PASS(zh, decimal)
TEXTNORM_ITN_PASS(zh, date)
TEXTNORM_ITN_PASS(zh, ordinal)
TEXTNORM_ITN_PASS(zh, cardinal)

#undef TEXTNORM_ITN_CLASS
#undef TEXTNORM_ITN_PASS

// Whether a lower-cased, trimmed text is exactly one phrase of the language's whitelist. A whitelist
// answer inside a sentence counts only for such a window: the whitelist parsers also replace a phrase
// inside a longer text, which would let the longest window win with it ("the doctor charged fifty
// dollars" would become "the dr. charged fifty dollars" instead of getting "$50").
namespace en::whitelist {
bool is_phrase(std::string_view lowered);
}
namespace de::whitelist {
bool is_phrase(std::string_view lowered);
}
namespace es::whitelist {
bool is_phrase(std::string_view lowered);
}

} // namespace textnorm::itn
