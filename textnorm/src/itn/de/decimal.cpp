#include "itn/de/common.hpp"

namespace textnorm::itn::de::decimal {
namespace {

constexpr std::string_view KOMMA_SCALES[] = {"millionen", "million", "milliarden", "milliarde",  "billionen", "billion",
                                             "billiarden", "billiarde", "trillionen", "trillion", "tausend"};
constexpr std::string_view WHOLE_SCALES[] = {"millionen", "million", "milliarden", "milliarde", "billionen", "billion"};

} // namespace

std::optional<std::string> parse_with_komma(std::string_view lowered) {
    std::string_view text = lowered;
    const std::string_view sign = cut_minus(text) ? "-" : "";
    const auto parts = split_first(text, "komma");
    if (!parts) return std::nullopt;
    auto [left, right] = *parts;
    std::string whole = "0";
    if (!left.empty() && left != "null") {
        const auto value = cardinal::words_to_number(left);
        if (!value) return std::nullopt;
        whole = to_decimal(*value);
    }
    std::string_view scale;
    for (auto word : KOMMA_SCALES) {
        if (const auto before = before_suffix(right, word)) {
            scale = word;
            right = *before;
            break;
        }
    }
    const auto digits = spoken_digits(right);
    if (!digits) return std::nullopt;
    if (scale.empty()) return concat({sign, whole, ",", *digits});
    return concat({sign, whole, ",", *digits, " ", scale});
}

Answer parse(std::string_view text) {
    const std::string lowered = lower(trim(text));
    if (lowered.find("komma") != std::string::npos) return parse_with_komma(lowered);
    for (auto scale : WHOLE_SCALES) {
        const auto before = before_suffix(lowered, scale);
        if (!before || before->empty()) continue;
        const auto value = cardinal::words_to_number(*before);
        if (!value) return std::nullopt;
        return concat({to_decimal(*value), " ", scale});
    }
    return std::nullopt;
}

} // namespace textnorm::itn::de::decimal
