#include <vector>

#include "itn/es/common.hpp"

namespace textnorm::itn::es::money {
namespace {

using Currency = CurrencyRow;

const std::vector<Currency>& currencies() {
    static const std::vector<Currency> rows = {
        {{"d\u00f3lares estadounidenses", "d\u00f3lares americanos"}, "US$", {"centavos", "centavo"}},
        {{"pesos mexicanos", "peso mexicano"}, "Mex$", {"centavos", "centavo"}},
        {{"d\u00f3lar", "d\u00f3lares"}, "$", {"centavos", "centavo", "c\u00e9ntimos", "c\u00e9ntimo"}},
        {{"euro", "euros"}, "\u20ac", {"centavos", "centavo", "c\u00e9ntimos", "c\u00e9ntimo"}},
        {{"peso", "pesos"}, "$", {"centavos", "centavo"}},
        {{"yen", "yenes"}, "\u00a5", {"centavos", "centavo"}},
        {{"peseta", "pesetas"}, "\u20a7", {}},
        {{"col\u00f3n", "colones"}, "\u20a1", {}},
        {{"won", "wones"}, "\u20a9", {"chon", "chones"}},
        {{"quetzal", "quetzales"}, "q", {}}};
    return rows;
}

// A minor amount in at least two digits; a hundred or more minor units is no minor amount.
std::optional<std::string> cents(std::string_view text) {
    const auto value = cardinal::words_to_number(trim(text));
    if (!value || *value >= 100) return std::nullopt;
    return two_digits(static_cast<std::int64_t>(*value));
}

Answer amount_and_cents(std::string_view symbol, std::string_view amount, std::string_view minor) {
    const auto whole = read(amount);
    const auto cc = whole ? cents(minor) : std::nullopt;
    if (!cc) return std::nullopt;
    return concat({symbol, *whole, ",", *cc});
}

bool ends_with_minor(std::string_view text, const Currency& currency) {
    for (auto minor : currency.minors)
        if (text.ends_with(minor)) return true;
    return false;
}

// A step that fails hands over to the next one.
using Step = Answer;

Step two_amounts(std::string_view text) {
    for (const auto& row : currencies()) {
        for (auto name : row.names) {
            const auto at = text.find(concat({" ", name, " y "}));
            if (at == std::string_view::npos || !text.ends_with(name)) continue;
            const auto first = read(text.substr(0, at));
            const std::size_t from = at + name.size() + 4;
            const std::size_t to = text.size() - name.size();
            const auto second = first && from <= to ? read(text.substr(from, to - from)) : std::nullopt;
            if (!second) return std::nullopt;
            return concat({row.symbol, *first, " y ", row.symbol, *second});
        }
    }
    return std::nullopt;
}

std::string point_digits(std::string_view words) {
    std::string digits;
    for (auto word : split_white_space(words)) {
        if (word == "un") word = "uno";
        if (const auto value = read(word)) digits += *value;
        else if (word == "cero") digits += '0';
    }
    return digits;
}

Step scale_amount(std::string_view text) {
    for (const auto& row : currencies()) {
        for (auto name : row.names) {
            const auto rest = before_suffix(text, concat({"de ", name}));
            if (!rest) continue;
            std::string_view scale;
            for (std::string_view word : {"millones", "mill\u00f3n", "billones", "bill\u00f3n"}) {
                if (rest->size() >= 7 && rest->ends_with(word) && rest->size() > word.size()) {
                    scale = word;
                    break;
                }
            }
            if (scale.empty()) continue;
            const auto n = trim(rest->substr(0, rest->size() - scale.size()));
            if (const auto pieces = split_first(n, " punto ")) {
                const auto whole = read(pieces->first);
                const auto second = pieces->second.substr(0, pieces->second.find(" punto "));
                if (!whole) return std::nullopt;
                return concat({row.symbol, *whole, ".", point_digits(second), " ", scale});
            }
            const auto whole = read(n);
            if (!whole) return std::nullopt;
            return concat({row.symbol, *whole, " ", scale});
        }
    }
    return std::nullopt;
}

Step large_amount(std::string_view text) {
    for (const auto& row : currencies()) {
        for (auto name : row.names) {
            const auto rest = before_suffix(text, name);
            if (!rest || rest->empty()) continue;
            bool scaled = false;
            for (std::string_view word : {"millones", "mill\u00f3n", "mil", "billones", "bill\u00f3n"})
                scaled = scaled || rest->find(word) != std::string_view::npos;
            if (!scaled) continue;
            const auto value = cardinal::words_to_number(*rest);
            if (!value) return std::nullopt;
            if (*value < 1000) continue;
            return concat({row.symbol, to_decimal(*value)});
        }
    }
    return std::nullopt;
}

Step minor_unit(std::string_view text) {
    for (const auto& row : currencies()) {
        for (auto minor : row.minors) {
            const auto rest = before_suffix(text, minor);
            if (!rest) continue;
            for (auto name : row.names) {
                for (std::string_view joint : {" y ", " con ", " "}) {
                    const auto parts = split_first(*rest, concat({name, joint}));
                    if (!parts) continue;
                    auto written = amount_and_cents(row.symbol, parts->first, parts->second);
                    if (!written) return std::nullopt;
                    return written;
                }
            }
        }
    }
    return std::nullopt;
}

Step amount_and_number(std::string_view text) {
    for (const auto& row : currencies()) {
        for (auto name : row.names) {
            const auto parts = split_first(text, concat({" ", name, " "}));
            if (!parts || ends_with_minor(text, row)) continue;
            auto written = amount_and_cents(row.symbol, parts->first, parts->second);
            if (!written) return std::nullopt;
            return written;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> parse_amount_con(std::string_view text) {
    for (const auto& row : currencies())
        for (auto name : row.names)
            if (const auto parts = split_first(text, concat({" ", name, " con "})))
                return amount_and_cents(row.symbol, parts->first, parts->second);
    return std::nullopt;
}

std::optional<std::string> parse_plain_amount(std::string_view text) {
    for (const auto& row : currencies()) {
        for (auto name : row.names) {
            const auto rest = before_suffix(text, name);
            if (!rest || rest->empty()) continue;
            const auto value = read(*rest);
            if (!value) return std::nullopt;
            return concat({row.symbol, *value});
        }
    }
    return std::nullopt;
}

std::optional<std::string> parse_cents(std::string_view text) {
    for (std::string_view minor : {"centavos", "centavo", "c\u00e9ntimos", "c\u00e9ntimo"}) {
        const auto rest = before_suffix(text, minor);
        if (!rest) continue;
        const auto cc = rest->empty() ? std::nullopt : cents(*rest);
        if (!cc) return std::nullopt;
        return concat({minor.starts_with("centav") ? "$0," : "\u20ac0,", *cc});
    }
    return std::nullopt;
}

std::optional<std::string> parse_minor_units(std::string_view text) {
    for (const auto& row : currencies()) {
        for (auto minor : row.minors) {
            const auto rest = before_suffix(text, minor);
            if (!rest || rest->empty()) continue;
            const auto cc = cents(*rest);
            if (!cc) return std::nullopt;
            return concat({row.symbol, "0,", *cc});
        }
    }
    return std::nullopt;
}

Answer parse(std::string_view span) {
    const std::string text = lower(trim(span));
    if (text.find(' ') == std::string::npos) return std::nullopt;
    for (auto step : {two_amounts, scale_amount, large_amount, minor_unit, amount_and_number})
        if (auto written = step(text)) return written;
    for (auto reading : {parse_amount_con, parse_plain_amount, parse_cents, parse_minor_units})
        if (auto written = reading(text)) return written;
    return std::nullopt;
}

} // namespace textnorm::itn::es::money
