#include <vector>

#include "itn/es/common.hpp"

namespace textnorm::itn::es::measure {
namespace {

struct Unit {
    std::vector<std::string_view> names;
    std::string_view symbol;
};

// A name that ends with another name stands in an earlier row.
const std::vector<Unit>& units() {
    static const std::vector<Unit> rows = {
        {{"kil\u00f3metros por hora", "kil\u00f3metro por hora"}, "kph"},
        {{"millas por hora", "milla por hora"}, "mph"},
        {{"metros por hora", "metro por hora"}, "m/h"},
        {{"metros c\u00fabicos", "metro c\u00fabico"}, "m\u00b3"},
        {{"kil\u00f3metros", "kil\u00f3metro"}, "km"},
        {{"cent\u00edmetros", "cent\u00edmetro"}, "cm"},
        {{"mil\u00edmetros", "mil\u00edmetro"}, "mm"},
        {{"metros", "metro"}, "m"},
        {{"kilogramos", "kilogramo", "kilos", "kilo"}, "kg"},
        {{"gramos", "gramo"}, "g"},
        {{"mililitros", "mililitro"}, "ml"},
        {{"litros", "litro"}, "l"},
        {{"horas", "hora"}, "h"},
        {{"segundos", "segundo"}, "s"},
        {{"minutos", "minuto"}, "min"},
        {{"grados farenheit", "grado farenheit"}, "\u00b0 F"},
        {{"grados celsius", "grado celsius"}, "\u00b0 C"},
        {{"grados", "grado"}, "\u00b0"},
        {{"por ciento", "porciento"}, "%"},
        {{"millas", "milla"}, "mi"}};
    return rows;
}

Answer spoken_sum(std::string_view text) {
    const auto sides = split_first(text, " es igual a ");
    if (!sides || sides->second.find(" es igual a ") != std::string_view::npos) return std::nullopt;
    const auto result = read(sides->second);
    for (auto [spoken, written] : {std::pair<std::string_view, std::string_view>{" m\u00e1s ", " + "}, {" menos ", " - "}}) {
        const auto terms = split_first(sides->first, spoken);
        if (!terms) continue;
        const auto a = read(terms->first);
        const auto b = read(terms->second);
        if (!a || !b || !result) return std::nullopt;
        return concat({*a, written, *b, " = ", *result});
    }
    return std::nullopt;
}

Answer halves(std::string_view text) {
    const std::string_view sign = cut_menos(text);
    for (const auto& row : units()) {
        for (auto name : row.names) {
            std::optional<std::string_view> amount;
            for (std::string_view half : {" y medio", " y media"})
                if (!amount) amount = before_suffix(text, concat({" ", name, half}));
            if (!amount) {
                const auto before = before_suffix(text, name);
                if (!before || before->size() <= 7) continue;
                for (std::string_view half : {" y medio", " y media"})
                    if (!amount) amount = before_suffix(*before, half);
                if (!amount) continue;
            }
            const auto number = read(*amount);
            if (!number) return std::nullopt;
            return concat({sign, *number, " 1/2 ", row.symbol});
        }
    }
    return std::nullopt;
}

Answer unit_fraction(std::string_view text) {
    for (const auto& row : units()) {
        for (auto name : row.names) {
            const auto before = before_suffix(text, concat({" de ", name}));
            if (!before) continue;
            if (const auto fraction = fraction::parse(*before)) return concat({*fraction, " ", row.symbol});
        }
    }
    return std::nullopt;
}

Answer unit_decimal(std::string_view text) {
    if (text.find(" coma ") == std::string_view::npos) return std::nullopt;
    for (const auto& row : units()) {
        for (auto name : row.names) {
            const auto before = before_suffix(text, name);
            if (!before) continue;
            if (const auto number = decimal::parse(*before)) return concat({*number, " ", row.symbol});
        }
    }
    return std::nullopt;
}

Answer plain(std::string_view text) {
    const std::string_view sign = cut_menos(text);
    for (const auto& row : units()) {
        for (auto name : row.names) {
            const auto before = before_suffix(text, name);
            if (!before || before->empty()) continue;
            const auto number = *before == "un" || *before == "una" ? std::optional<std::string>("1") : read(*before);
            if (!number) return std::nullopt;
            return concat({sign, *number, " ", row.symbol});
        }
    }
    return std::nullopt;
}

} // namespace

Answer parse(std::string_view span) {
    const std::string text = lower(trim(span));
    for (auto step : {spoken_sum, halves, unit_fraction, unit_decimal, plain})
        if (auto written = step(text)) return written;
    return std::nullopt;
}

} // namespace textnorm::itn::es::measure
