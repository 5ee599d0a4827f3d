#include "tn/en/numbers.hpp"

#include <algorithm>
#include <charconv>

#include "lib/text.hpp"
#include "tn/classes.hpp"
#include "tn/digits.hpp"

namespace textnorm::tn::en {
namespace {

void join_word(std::string& out, std::string_view word) {
    if (word.empty()) return;
    if (!out.empty()) out.push_back(' ');
    out.append(word);
}

} // namespace

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string spell_digits(std::string_view text) {
    std::string out;
    for (auto word : digits_to_words(text)) join_word(out, word);
    return out;
}

std::string below_thousand_to_words(std::uint32_t n) {
    std::string out;
    if (n >= 100) {
        join_word(out, ONES[n / 100]);
        join_word(out, "hundred");
    }
    const std::uint32_t r = n % 100;
    if (r < 20) {
        if (r != 0) join_word(out, ONES[r]);
    } else {
        join_word(out, TENS[r / 10 - 2]);
        if (r % 10 != 0) join_word(out, ONES[r % 10]);
    }
    return out;
}

std::string number_to_words(std::int64_t n) {
    if (n == 0) return "zero";
    std::uint64_t m = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    std::string out = n < 0 ? "minus" : "";
    for (const auto& scale : SCALES) {
        if (m < scale.divisor) continue;
        join_word(out, below_thousand_to_words(static_cast<std::uint32_t>(m / scale.divisor)));
        join_word(out, scale.word);
        m %= scale.divisor;
    }
    if (m != 0) join_word(out, below_thousand_to_words(static_cast<std::uint32_t>(m)));
    return out;
}

std::string large_number_to_words(unsigned __int128 n) {
    if (n == 0) return "zero";
    std::string out;
    for (const auto& scale : SCALES) {
        const unsigned __int128 divisor = scale.divisor;
        if (n < divisor) continue;
        const unsigned __int128 q = n / divisor;
        join_word(out, below_thousand_to_words(static_cast<std::uint32_t>(q)));
        join_word(out, scale.word);
        n -= q * divisor;
    }
    const auto rest = static_cast<std::uint32_t>(n);
    if (rest >= 100) {
        join_word(out, ONES[rest / 100]);
        join_word(out, "hundred");
        if (rest % 100 != 0) {
            join_word(out, "and");
            join_word(out, below_thousand_to_words(rest % 100));
        }
    } else if (rest != 0) {
        join_word(out, below_thousand_to_words(rest));
    }
    return out;
}

std::string cardinal_words_to_ordinal(std::string_view words) {
    const auto list = split_white_space(words);
    if (list.empty()) return std::string(words);
    const auto last = list.back();
    const auto* found = std::find_if(ORDINAL_WORDS.begin(), ORDINAL_WORDS.end(),
                                     [last](const auto& pair) { return pair.first == last; });
    if (found == ORDINAL_WORDS.end()) return std::string(words) + "th";
    std::string out;
    for (std::size_t i = 0; i + 1 < list.size(); ++i) join_word(out, list[i]);
    join_word(out, found->second);
    return out;
}

std::string ordinal_to_words(std::int64_t n) { return cardinal_words_to_ordinal(number_to_words(n)); }

std::vector<std::string> digit_words_by_char(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_scalar(text, i);
        out.emplace_back(c >= U'0' && c <= U'9' ? ONES[c - U'0'] : std::string_view());
    }
    return out;
}

bool all_ascii_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || !all_ascii_digits(digits)) return std::nullopt;
    // from_chars takes "-" but not "+"; the sign is checked above.
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

namespace cardinal {

Answer parse(std::string_view span) {
    const std::string_view text = trim(span);
    if (text.empty()) return std::nullopt;
    const bool negative = text.front() == '-';
    const std::string_view body = negative ? text.substr(1) : text;
    if (body.find_first_not_of("0123456789,") != std::string_view::npos) return std::nullopt;
    if (body.find_first_of("0123456789") == std::string_view::npos) return std::nullopt;
    // Commas count only at group places: "1,2,3" is no number.
    const auto digits = read_grouped_digits(body, U',', DigitGrouping::thousands);
    if (!digits) return std::nullopt;
    const bool has_comma = body.find(',') != std::string_view::npos;
    if (!has_comma && !negative && digits->size() >= 2 && (digits->front() == '0' || digits->size() >= 5))
        return spell_digits(*digits);
    const auto value = parse_decimal_i128(*digits);
    if (!value || static_cast<unsigned __int128>(*value) >= LARGE_NUMBER_LIMIT) return std::nullopt;
    const auto words = large_number_to_words(static_cast<unsigned __int128>(*value));
    return negative ? "minus " + words : words;
}

} // namespace cardinal

namespace scaled_number {
namespace {

struct Scaled {
    std::string_view number;
    std::string_view scale;
};

std::optional<Scaled> find_scale(std::string_view text) {
    struct WordTest {
        std::size_t min_size;
        std::string_view word;
    };
    static constexpr WordTest WORDS[] = {{7, "billion"},      {7, "million"},     {8, "trillion"},
                                         {11, "quadrillion"}, {11, "quintillion"}, {8, "thousand"}};
    for (const auto& test : WORDS) {
        if (text.size() < test.min_size || !ends_with(text, test.word)) continue;
        const auto number = trim(text.substr(0, text.size() - test.word.size()));
        if (!number.empty()) return Scaled{number, test.word};
    }
    const char last = text.back();
    if (text.size() > 1 && std::string_view("BGKMT").find(last) != std::string_view::npos &&
        text[text.size() - 2] == ' ') {
        const auto number = trim(text.substr(0, text.size() - 1));
        if (!number.empty()) return Scaled{number, text.substr(text.size() - 1)};
    }
    return std::nullopt;
}

Answer decimal_words(std::string_view number) {
    const auto dot = number.find('.');
    std::string_view whole = number.substr(0, dot);
    const std::string_view fraction = number.substr(dot + 1);
    const bool negative = !whole.empty() && whole.front() == '-';
    if (negative) whole.remove_prefix(1);
    if (!all_ascii_digits(whole) || fraction.empty() || !all_ascii_digits(fraction)) return std::nullopt;
    const std::string sign = negative ? "minus " : "";
    if (whole.empty()) return sign + "point " + spell_digits(fraction);
    const auto value = parse_i64(whole);
    if (!value) return std::nullopt;
    return sign + number_to_words(*value) + " point " + spell_digits(fraction);
}

} // namespace

Answer parse(std::string_view span) {
    const std::string_view text = trim(span);
    if (text.empty()) return std::nullopt;
    const auto scaled = find_scale(text);
    const std::string_view number = scaled ? scaled->number : text;
    Answer reading;
    if (number.find('.') != std::string_view::npos) {
        reading = decimal_words(number);
    } else if (scaled) {
        const bool negative = number.front() == '-';
        const auto digits = negative ? number.substr(1) : number;
        const auto value = all_ascii_digits(digits) ? parse_i64(digits) : std::nullopt;
        if (value) reading = (negative ? "minus " : "") + number_to_words(*value);
    }
    if (!reading || !scaled) return reading;
    return *reading + " " + std::string(scaled->scale);
}

} // namespace scaled_number

namespace ordinal {

Answer parse(std::string_view span) {
    const std::string_view text = trim(span);
    if (text.size() <= 1) return std::nullopt;
    const std::string_view ending = text.substr(text.size() - 2);
    if (ending != "st" && ending != "nd" && ending != "rd" && ending != "th") return std::nullopt;
    const std::string digits = collect_without_commas(text.substr(0, text.size() - 2));
    if (digits.empty() || !all_ascii_digits(digits)) return std::nullopt;
    const auto n = parse_i64(digits);
    if (!n) return std::nullopt;
    std::string_view fitting = "th";
    if (const auto tens = *n % 100; tens < 11 || tens > 13) {
        switch (*n % 10) {
        case 1: fitting = "st"; break;
        case 2: fitting = "nd"; break;
        case 3: fitting = "rd"; break;
        default: break;
        }
    }
    if (ending == fitting) return ordinal_to_words(*n);
    return (*n > 99 ? spell_digits(digits) : number_to_words(*n)) + " " + std::string(ending);
}

} // namespace ordinal

namespace fraction {

std::optional<std::string> fraction_to_words(std::string_view text, bool allow_a_half) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto numerator = parse_i64(trim(text.substr(0, slash)));
    std::string_view denominator_text = trim(text.substr(slash + 1));
    if (denominator_text.size() > 2) {
        const std::string ending = ascii_lower(denominator_text.substr(denominator_text.size() - 2));
        const auto head = denominator_text.substr(0, denominator_text.size() - 2);
        if ((ending == "nd" || ending == "rd" || ending == "st" || ending == "th") && all_ascii_digits(head))
            denominator_text = head;
    }
    const auto denominator = parse_i64(denominator_text);
    if (!numerator || !denominator) return std::nullopt;
    const std::string words = number_to_words(*numerator);
    if (*denominator == 1) return words + " over one";
    if (*numerator == 1 && *denominator == 2 && allow_a_half) return std::string("a half");
    static constexpr std::string_view SMALL[3][2] = {{"half", "halves"}, {"third", "thirds"}, {"quarter", "quarters"}};
    if (*denominator >= 2 && *denominator <= 4) return words + " " + std::string(SMALL[*denominator - 2][*numerator == 1 ? 0 : 1]);
    return words + " " + ordinal_to_words(*denominator) + (*numerator == 1 ? "" : "s");
}

Answer parse(std::string_view span) {
    std::string text(trim(span));
    if (text.find('/') == std::string::npos) return std::nullopt;
    const auto replace_all = [&text](std::string_view from) {
        std::string out;
        for (std::size_t i = 0; i < text.size();) {
            if (text.compare(i, from.size(), from) == 0) {
                out.push_back('/');
                i += from.size();
            } else {
                out.push_back(text[i++]);
            }
        }
        text = out;
    };
    replace_all(" /");
    replace_all("/ ");
    const auto space = text.find(' ');
    if (space == std::string::npos) return fraction_to_words(text, false);
    const auto whole = parse_i64(trim(std::string_view(text).substr(0, space)));
    const auto part = fraction_to_words(trim(std::string_view(text).substr(space + 1)), true);
    if (!whole || !part) return std::nullopt;
    return number_to_words(*whole) + " and " + *part;
}

} // namespace fraction

} // namespace textnorm::tn::en
