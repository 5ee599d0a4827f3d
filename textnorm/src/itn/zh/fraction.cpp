#include "itn/cjk_text.hpp"
#include "itn/classes.hpp"
#include "itn/zh/numerals.hpp"

namespace textnorm::itn::zh::fraction {

// Denominator first: "四分之三" gives "3/4"; a mixed number keeps its 又 ("二又三分之一" gives "2又1/3").
std::string parse(std::string_view text) {
    constexpr std::u32string_view kMarker = U"分之";
    const auto all = cjk::scalars(text);
    std::u32string_view rest = all;
    std::string out;
    for (auto at = rest.find(kMarker); at != std::u32string_view::npos; at = rest.find(kMarker)) {
        const auto start = cardinal::run_start(rest, at);
        const auto numerator_end = cardinal::run_end(rest, at + kMarker.size());
        const auto denominator = cardinal::plain_number(rest.substr(start, at - start));
        const auto numerator = cardinal::plain_number(rest.substr(at + kMarker.size(), numerator_end - at - kMarker.size()));
        if (!denominator || !numerator) {
            out += cjk::utf8(rest.substr(0, at + kMarker.size()));
            rest.remove_prefix(at + kMarker.size());
            continue;
        }
        auto lead = rest.substr(0, start);
        std::string whole;
        if (lead.ends_with(U'又')) {
            const auto whole_start = cardinal::run_start(lead, lead.size() - 1);
            if (const auto value = cardinal::plain_number(lead.substr(whole_start, lead.size() - 1 - whole_start))) {
                whole = *value + "又";
                lead = lead.substr(0, whole_start);
            }
        }
        out += cjk::utf8(lead) + whole + *numerator + "/" + *denominator;
        rest.remove_prefix(numerator_end);
    }
    return out + cjk::utf8(rest);
}

} // namespace textnorm::itn::zh::fraction
