#include <algorithm>
#include <vector>

#include "itn/fr/common.hpp"

namespace textnorm::itn::fr::money {
namespace {

const std::string_view SCALE_WORDS[] = {"trillions", "trillion", "billiards", "billiard", "billions",
                                        "billion",   "milliards", "milliard", "millions", "million"};

struct Currency {
    std::vector<std::string_view> names; // plural first
    std::string_view symbol;
    std::vector<std::string_view> subunits;
};

const Currency CURRENCIES[] = {
    {{"euros", "euro"}, "\u20ac", {"centimes", "centime"}},
    {{"dollars", "dollar"}, "$", {}},
    {{"livres", "livre"}, "\u00a3", {"pence"}},
    {{"francs suisses", "franc suisse"}, "CHF", {"centimes", "centime"}},
    {{"wons", "won"}, "\u20a9", {}},
    {{"yens", "yen"}, "\u00a5", {}},
};

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Major and minor amounts as one written amount; a minor amount of 100 or more would name a
// different sum ("5,150 €" for five euros and a hundred and fifty cents), so it is none.
std::optional<std::string> with_subunits(std::string_view major_words, std::string_view minor_words,
                                         std::string_view symbol) {
    const auto major = parse_amount(major_words);
    const auto minor = parse_amount(minor_words);
    if (!major || !minor) return std::nullopt;
    if (minor->size() > 2 || !std::ranges::all_of(*minor, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return concat({*major, ",", minor->size() < 2 ? "0" : "", *minor, " ", symbol});
}

enum class Outcome { none, answer, give_up };

Outcome try_name(std::string_view text, std::string_view name, const Currency& currency, std::string& out) {
    const std::string name_and = concat({" ", name, " et "});
    if (const std::size_t at = text.find(name_and); at != std::string_view::npos) {
        const auto major_words = text.substr(0, at);
        const auto rest = trim(text.substr(at + name_and.size()));
        for (auto sub : currency.subunits) {
            if (!rest.ends_with(sub)) continue;
            const auto amount = with_subunits(major_words, trim(rest.substr(0, rest.size() - sub.size())), currency.symbol);
            if (!amount) return Outcome::give_up;
            out = *amount;
            return Outcome::answer;
        }
        if (parse_amount(rest)) {
            const auto amount = with_subunits(major_words, rest, currency.symbol);
            if (!amount) return Outcome::give_up;
            out = *amount;
            return Outcome::answer;
        }
    }
    const std::string between = concat({" ", name, " "});
    if (const std::size_t at = text.find(between); at != std::string_view::npos && at + between.size() < text.size()) {
        if (const auto amount = with_subunits(text.substr(0, at), text.substr(at + between.size()), currency.symbol)) {
            out = *amount;
            return Outcome::answer;
        }
    }
    const std::string after = concat({" ", name});
    if (text.ends_with(after)) {
        const auto amount = parse_amount(trim(text.substr(0, text.size() - after.size())));
        if (!amount) return Outcome::give_up;
        out = concat({*amount, " ", currency.symbol});
        return Outcome::answer;
    }
    return Outcome::none;
}

Answer scale_form(std::string_view text) {
    for (auto word : SCALE_WORDS) {
        for (auto joint : {std::string_view(" de "), std::string_view(" d'"), std::string_view(" d\u2019")}) {
            const std::size_t at = text.find(concat({" ", word, joint}));
            if (at == std::string_view::npos) continue;
            if (const auto amount = parse_amount(text.substr(0, at))) return concat({*amount, " ", text.substr(at + 1)});
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

Answer parse_amount(std::string_view text) { return written_amount(clean(text), "virgule "); }

Answer parse(std::string_view span) {
    std::string text = clean(span);
    for (auto word : SCALE_WORDS) text = replace_all(std::move(text), concat({"-", word}), concat({" ", word}));
    if (auto scaled = scale_form(text)) return scaled;
    for (const auto& currency : CURRENCIES) {
        Outcome outcome = Outcome::none;
        std::string out;
        for (auto name : currency.names) {
            outcome = try_name(text, name, currency, out);
            if (outcome != Outcome::none) break;
        }
        if (outcome == Outcome::answer) return out;
        if (outcome == Outcome::give_up) continue;
        for (auto sub : currency.subunits) {
            const std::string after = concat({" ", sub});
            if (!text.ends_with(after)) continue;
            const auto cents = read_number(clean(std::string_view(text).substr(0, text.size() - after.size())));
            if (cents && *cents >= 0 && *cents < 100) return concat({"0,", two_digits(*cents), " ", currency.symbol});
        }
    }
    return std::nullopt;
}

} // namespace textnorm::itn::fr::money
