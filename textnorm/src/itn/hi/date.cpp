#include <algorithm>

#include "itn/classes.hpp"
#include "itn/hi/number_words.hpp"
#include "lib/text.hpp"

namespace textnorm::itn::hi::date {
namespace {

using Tokens = std::vector<std::string_view>;

constexpr std::string_view MONTHS[] = {"जनवरी", "फरवरी", "फ़रवरी", "मार्च",   "अप्रैल", "मई",   "जून",
                                       "जुलाई", "अगस्त", "सितंबर", "अक्टूबर", "नवंबर", "दिसंबर"};

bool is_month(std::string_view w) { return std::ranges::find(MONTHS, w) != std::end(MONTHS); }
bool is_run_word(std::string_view w) { return cardinal::is_number_word(w) || cardinal::is_fraction_prefix(w); }

struct Read {
    std::string text;
    std::size_t next;
};

// The maximal run of number words at p, when it reads as one number.
std::optional<Read> read_number_run(const Tokens& tokens, std::size_t p) {
    std::size_t end = p;
    while (end < tokens.size() && is_run_word(tokens[end])) ++end;
    if (end == p) return std::nullopt;
    const auto value = cardinal::words_to_number_with_prefix(
        {tokens.begin() + static_cast<std::ptrdiff_t>(p), tokens.begin() + static_cast<std::ptrdiff_t>(end)});
    if (!value) return std::nullopt;
    return Read{cardinal::format_devanagari(*value), end};
}

std::optional<Read> read_era(const Tokens& tokens, std::size_t p) {
    if (p + 1 < tokens.size() && tokens[p] == "ईसा" && tokens[p + 1] == "पूर्व") return Read{"ई.पू.", p + 2};
    if (p < tokens.size() && (tokens[p] == "ईसवी" || tokens[p] == "ईस्वी")) return Read{"ई.", p + 1};
    return std::nullopt;
}

// A year and the era mark after it, if one follows.
Read year_with_era(const Tokens& tokens, const Read& year) {
    if (auto era = read_era(tokens, year.next)) return {year.text + " " + era->text, era->next};
    return year;
}

} // namespace

std::string parse(std::string_view text) {
    const auto tokens = split_white_space(text);
    if (tokens.empty()) return std::string(text);
    std::vector<std::string> out;
    std::size_t d = 0;
    auto emit_token = [&] { out.emplace_back(tokens[d++]); };
    while (d < tokens.size()) {
        const auto t0 = tokens[d];
        if (t0 == "सन" || t0 == "वर्ष") {
            if (auto year = read_number_run(tokens, d + 1)) {
                out.emplace_back(t0);
                out.push_back(year->text);
                d = year->next;
                continue;
            }
        }
        if (is_month(t0)) {
            const std::string month(t0);
            if (d + 1 < tokens.size() && tokens[d + 1] == "की") {
                if (auto year = read_number_run(tokens, d + 2)) {
                    out.push_back(month);
                    out.push_back(year->text);
                    d = year->next;
                    continue;
                }
            }
            if (auto year = read_number_run(tokens, d + 1)) {
                out.push_back(month + " " + year->text);
                d = year->next;
                continue;
            }
            const auto day = d + 1 < tokens.size() ? cardinal::unit_value(tokens[d + 1]) : std::nullopt;
            if (day && *day >= 1 && *day <= 31) {
                if (auto year = read_number_run(tokens, d + 2)) {
                    out.push_back(month + " " + cardinal::format_devanagari(static_cast<std::int64_t>(*day)) + ",");
                    const auto dated = year_with_era(tokens, *year);
                    out.push_back(dated.text);
                    d = dated.next;
                    continue;
                }
            }
            emit_token();
            continue;
        }
        const auto first = is_run_word(t0) ? read_number_run(tokens, d) : std::nullopt;
        if (!first || first->next >= tokens.size()) {
            emit_token();
            continue;
        }
        const std::size_t k = first->next;
        const auto t = tokens[k];
        if (is_month(t)) {
            const std::string day_month = first->text + " " + std::string(t);
            if (auto year = read_number_run(tokens, k + 1)) {
                out.push_back(day_month + ",");
                const auto dated = year_with_era(tokens, *year);
                out.push_back(dated.text);
                d = dated.next;
            } else {
                out.push_back(day_month);
                d = k + 1;
            }
            continue;
        }
        if (t == "से") {
            if (auto last = read_number_run(tokens, k + 1)) {
                const auto range = year_with_era(tokens, Read{first->text + "-" + last->text, last->next});
                const bool until = range.next < tokens.size() && tokens[range.next] == "तक";
                out.push_back(until ? range.text + " तक" : range.text);
                d = until ? range.next + 1 : range.next;
                continue;
            }
        }
        if (auto era = read_era(tokens, k)) {
            out.push_back(first->text + " " + era->text);
            d = era->next;
            continue;
        }
        emit_token();
    }
    return join_pieces(out);
}

} // namespace textnorm::itn::hi::date
