#include "itn/en/cardinal_reader.hpp"
#include "itn/en/common.hpp"

namespace textnorm::itn::en::cardinal {

Answer parse(std::string_view text, NumberReader reader) {
    const auto trimmed = trim(text);
    const Lowered lowered_text(trimmed);
    const std::string_view lowered = lowered_text.view();
    // "zero" and a capitalised lone "Twelve" are claimed as they stand, so no later class reads them.
    if (lowered == "zero") return std::string(trimmed);
    if (lowered == "twelve" && starts_upper(trimmed) && trimmed.find(' ') == std::string_view::npos)
        return std::string(trimmed);
    if (loose_filler_at_edge(lowered)) return std::nullopt;
    std::string_view words = lowered;
    const bool negative = strip_sign(words);
    const auto value = reader(words);
    if (!value) return std::nullopt;
    return concat({negative ? "-" : "", to_decimal(*value)});
}

} // namespace textnorm::itn::en::cardinal
