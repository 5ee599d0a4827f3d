#include <algorithm>

#include "itn/classes.hpp"
#include "itn/hi/number_words.hpp"
#include "lib/text.hpp"

namespace textnorm::itn::hi::money {
namespace {

struct Currency {
    std::vector<std::string_view> names;
    std::string_view symbol;
};
// Tried in order: a longer name ending in "डॉलर" comes before "डॉलर" alone.
const Currency CURRENCIES[] = {
    {{"अल्जीरियाई दिनार"}, "دج"},
    {{"बेलारूसी रूबल"}, "br"},
    {{"चीनी युआन"}, "元"},
    {{"आर्मेनियाई ड्राम"}, "֏"},
    {{"अरूबान फ्लोरिन"}, "ƒ"},
    {{"त्रिनिदाद और टोबैगो डॉलर"}, "tt$"},
    {{"तुर्की लिरा"}, "₺"},
    {{"युगांडा शिलिंग"}, "ush"},
    {{"यूक्रेनी ग्रिव्ना"}, "₴"},
    {{"वेनेजुएलन बोलिवार"}, "bs."},
    {{"साइप्रस पाउंड"}, "cyp"},
    {{"बहरीन दिरहम"}, ".د.ب"},
    {{"अजरबैजानी मनात"}, "₼"},
    {{"बुरुंडी फ्रैंक"}, "fbu"},
    {{"कैमन आइलैंड्स डॉलर"}, "ci$"},
    {{"लिलांगेनी"}, "l"},
    {{"बिटकॉइन"}, "₿"},
    {{"वॉन"}, "₩"},
    {{"लीरा"}, "₺"},
    {{"यूरो"}, "€"},
    {{"डॉलर"}, "$"},
    {{"रुपये", "रुपए", "रुपिया", "रुपेया"}, "₹"},
    {{"पैसे", "पैसा"}, "p"},
};
constexpr std::string_view DECIMAL_WORD = "दशमलव";
constexpr std::size_t LOOK_AHEAD = 20;

bool is_amount_word(std::string_view w) { return cardinal::is_number_word(w) || cardinal::is_fraction_prefix(w); }
bool is_paise_word(std::string_view w) { return w == "पैसे" || w == "पैसा"; }

// Tokens [from, to) as an amount in Devanagari digits: number words, optionally "दशमलव" and digit words.
std::optional<std::string> read_amount(const Tokens& tokens, std::size_t from, std::size_t to) {
    const auto begin = tokens.begin() + static_cast<std::ptrdiff_t>(from);
    const auto end = tokens.begin() + static_cast<std::ptrdiff_t>(to);
    const auto mark = std::find(begin, end, DECIMAL_WORD);
    if (mark == begin || !std::all_of(begin, mark, is_amount_word)) return std::nullopt;
    const auto whole = cardinal::words_to_number_with_prefix({begin, mark});
    if (!whole) return std::nullopt;
    std::string amount = cardinal::format_devanagari(*whole);
    if (mark == end) return amount;
    const Tokens fraction(mark + 1, end);
    const auto digits = single_digit_values(fraction);
    if (digits.size() != fraction.size()) return std::nullopt;
    return amount + "." + cardinal::digit_values_to_devanagari(digits);
}

std::optional<std::pair<std::string, std::size_t>> read_paise(const Tokens& tokens, std::size_t v) {
    std::size_t end = v;
    while (end < tokens.size() && (is_amount_word(tokens[end]) || tokens[end] == DECIMAL_WORD)) ++end;
    if (end == v || end == tokens.size() || !is_paise_word(tokens[end])) return std::nullopt;
    const auto value = cardinal::words_to_number_with_prefix(
        {tokens.begin() + static_cast<std::ptrdiff_t>(v), tokens.begin() + static_cast<std::ptrdiff_t>(end)});
    if (!value) return std::nullopt;
    std::string paise = cardinal::format_devanagari(*value);
    if (*value >= 0 && *value < 10) paise = "०" + paise;
    return std::pair{paise, end - v + 1};
}

bool name_at(const Tokens& tokens, std::size_t c, const Tokens& words) {
    return c + words.size() <= tokens.size() &&
           std::equal(words.begin(), words.end(), tokens.begin() + static_cast<std::ptrdiff_t>(c));
}

std::optional<Rewrite> match_at(const Tokens& tokens, std::size_t s, const std::vector<std::string>&) {
    for (std::size_t c = s + 1; c < std::min(tokens.size(), s + LOOK_AHEAD); ++c) {
        for (const auto& currency : CURRENCIES) {
            for (auto name : currency.names) {
                const auto words = split_white_space(name);
                if (!name_at(tokens, c, words)) continue;
                const auto amount = read_amount(tokens, s, c);
                if (!amount) continue;
                const std::size_t v = c + words.size();
                if (currency.symbol == "₹") {
                    auto paise = read_paise(tokens, v);
                    std::size_t from = v;
                    if (!paise && v < tokens.size() && tokens[v] == "और") paise = read_paise(tokens, from = v + 1);
                    if (paise) return Rewrite{"₹" + *amount + "." + paise->first, from + paise->second};
                }
                return Rewrite{std::string(currency.symbol) + *amount, v};
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::string parse(std::string_view text) { return rewrite_tokens(text, match_at); }

} // namespace textnorm::itn::hi::money
