#include <vector>

#include "itn/de/common.hpp"

namespace textnorm::itn::de::money {
namespace {

using Currency = CurrencyRow;

const std::vector<Currency>& currencies() {
    static const std::vector<Currency> list = {{{"dollar", "dollars"}, "$", {"cent", "cents"}},
                                               {{"euro", "euros"}, "\u20ac", {"cent", "cents"}},
                                               {{"pfund"}, "\u00a3", {"pence", "penny"}}};
    return list;
}

struct Ending {
    std::string_view word;
    const Currency* currency;
};

const std::vector<Ending>& endings() {
    static const std::vector<Ending> list = [] {
        std::vector<Ending> all;
        for (const auto& currency : currencies())
            for (auto name : currency.names) all.push_back({name, &currency});
        return all;
    }();
    return list;
}

constexpr std::string_view SCALES[] = {"millionen", "million", "milliarden", "milliarde", "billionen", "billion"};

using cardinal::words_to_number;

std::optional<std::string> whole_and_fraction(std::string_view text) {
    const auto parts = split_first(text, "komma");
    if (!parts) return std::nullopt;
    const auto whole = words_to_number(parts->first);
    const auto digits = whole ? fraction_digits(parts->second) : std::nullopt;
    if (!digits) return std::nullopt;
    return concat({to_decimal(*whole), ",", *digits});
}

Answer scaled_amount(std::string_view t) {
    for (const auto& ending : endings()) {
        const auto before = before_suffix(t, ending.word);
        if (!before) continue;
        for (auto scale : SCALES) {
            const auto number_text = before_suffix(*before, scale);
            if (!number_text) continue;
            if (number_text->find("komma") != std::string_view::npos) {
                const auto amount = whole_and_fraction(*number_text);
                if (!amount) return std::nullopt;
                return concat({ending.currency->symbol, *amount, " ", scale});
            }
            const auto value = words_to_number(*number_text);
            if (!value) return std::nullopt;
            return concat({ending.currency->symbol, to_decimal(*value), " ", scale});
        }
    }
    return std::nullopt;
}

Answer decimal_amount(std::string_view t) {
    if (t.find("komma") == std::string_view::npos) return std::nullopt;
    for (const auto& ending : endings()) {
        const auto before = before_suffix(t, ending.word);
        if (!before || before->find("komma") == std::string_view::npos) continue;
        const auto amount = whole_and_fraction(*before);
        if (!amount) return std::nullopt;
        return concat({ending.currency->symbol, *amount});
    }
    return std::nullopt;
}

// The amount before a currency name at the end of a text.
std::optional<__int128> amount_before(std::string_view major, std::string_view name) {
    return words_to_number(*before_suffix(major, name));
}

Answer minor_unit_at_end(std::string_view t) {
    for (const auto& currency : currencies()) {
        for (auto minor_name : currency.minors) {
            const auto r = before_suffix(t, minor_name);
            if (!r) continue;
            if (const auto und = r->rfind(" und "); und != std::string_view::npos) {
                const auto major = trim(r->substr(0, und));
                const auto minor = words_to_number(trim(r->substr(und + 5)));
                if (!minor) return std::nullopt;
                for (auto name : currency.names) {
                    if (!major.ends_with(name)) continue;
                    const auto amount = amount_before(major, name);
                    if (!amount) return std::nullopt;
                    if (*minor >= 100)
                        return concat({currency.symbol, to_decimal(*amount), " und ", to_decimal(*minor), " ",
                                       minor_name});
                    return concat({currency.symbol, to_decimal(*amount), ",", two_digits(low64(*minor))});
                }
                if (*minor >= 100) continue; // no name fits: the next minor-unit name
            }
            for (auto name : currency.names) {
                const auto at = r->find(concat({name, " "}));
                if (at == std::string_view::npos) continue;
                const auto amount = words_to_number(trim(r->substr(0, at)));
                const auto minor = amount ? words_to_number(trim(r->substr(at + name.size() + 1))) : std::nullopt;
                if (!minor) return std::nullopt;
                return concat({currency.symbol, to_decimal(*amount), ",", two_digits(low64(*minor))});
            }
        }
    }
    return std::nullopt;
}

Answer currency_in_middle(std::string_view t) {
    for (const auto& ending : endings()) {
        const auto parts = split_first(t, concat({" ", ending.word, " "}));
        if (!parts) continue;
        const auto amount = words_to_number(parts->first);
        const auto minor = amount ? words_to_number(parts->second) : std::nullopt;
        if (!minor) return std::nullopt;
        return concat({ending.currency->symbol, to_decimal(*amount), ",", two_digits(low64(*minor))});
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> fraction_digits(std::string_view text) { return spoken_digits(text); }

std::optional<std::string> parse_major_only(std::string_view t) {
    for (const auto& ending : endings()) {
        const auto before = before_suffix(t, ending.word);
        if (!before || before->empty()) continue;
        const auto value = words_to_number(*before);
        if (!value) return std::nullopt;
        return concat({ending.currency->symbol, to_decimal(*value)});
    }
    return std::nullopt;
}

std::optional<std::string> parse_minor_only(std::string_view t) {
    for (std::string_view ending : {"cent", "cents", "pence", "penny"}) {
        const auto before = before_suffix(t, ending);
        if (!before || before->empty()) continue;
        const auto value = words_to_number(*before);
        if (!value) return std::nullopt;
        if (*value >= 100) return concat({to_decimal(*value), " ", ending});
        const std::string_view symbol = ending.starts_with('p') ? "\u00a30," : "\u20ac0,";
        return concat({symbol, two_digits(low64(*value))});
    }
    return std::nullopt;
}

Answer parse(std::string_view text) {
    const std::string t = lower(trim(text));
    if (t.find(' ') == std::string::npos) return std::nullopt;
    for (auto form : {scaled_amount, decimal_amount, minor_unit_at_end, currency_in_middle})
        if (auto written = form(t)) return written;
    if (auto major = parse_major_only(t)) return major;
    return parse_minor_only(t);
}

} // namespace textnorm::itn::de::money
