#include "itn/cjk_text.hpp"
#include "itn/classes.hpp"
#include "itn/ja/numerals.hpp"
#include "itn/text_pieces.hpp"

namespace textnorm::itn::ja::fraction {
namespace {

using Chars = std::u32string_view;
constexpr Chars kMinus = U"マイナス";

std::optional<std::int64_t> read(Chars run) {
    if (run.empty()) return std::nullopt;
    return cardinal::numeral_to_number(cjk::utf8(run));
}

// The text in front of a numeral run, a "マイナス" directly before the run written as a minus sign.
std::string signed_prefix(Chars pre) {
    if (!pre.ends_with(kMinus)) return cjk::utf8(pre);
    return concat({cjk::utf8(pre.substr(0, pre.size() - kMinus.size())), "-"});
}

} // namespace

// Denominator first: "二と三分の一" is two and one third, written "2 1/3".
std::string parse(std::string_view text) {
    constexpr Chars kMarker = U"分の";
    const auto all = cjk::scalars(text);
    Chars rest = all;
    std::string out;
    for (auto at = rest.find(kMarker); at != Chars::npos; at = rest.find(kMarker)) {
        const auto before = rest.substr(0, at);
        const auto after = rest.substr(at + kMarker.size());
        const auto start = cardinal::run_start(before, before.size());
        std::size_t numerator_end = 0;
        while (numerator_end < after.size() && cardinal::is_numeral_char(after[numerator_end])) ++numerator_end;
        const auto denominator = read(before.substr(start));
        const auto numerator = read(after.substr(0, numerator_end));
        if (!denominator || !numerator) {
            out += cjk::utf8(rest.substr(0, at + kMarker.size()));
            rest = after;
            continue;
        }
        const auto prefix = before.substr(0, start);
        const auto written = std::to_string(*numerator) + "/" + std::to_string(*denominator);
        bool joined = false;
        for (const Chars separator : {Chars(U"と"), Chars(U"荷")}) {
            if (!prefix.ends_with(separator)) continue;
            const auto front = prefix.substr(0, prefix.size() - separator.size());
            const auto whole_start = cardinal::run_start(front, front.size());
            const auto whole = read(front.substr(whole_start));
            if (!whole) continue;
            out += concat({signed_prefix(front.substr(0, whole_start)), std::to_string(*whole), " ", written});
            joined = true;
            break;
        }
        if (!joined) {
            out += signed_prefix(prefix) + written;
        }
        rest = after.substr(numerator_end);
    }
    return out + cjk::utf8(rest);
}

} // namespace textnorm::itn::ja::fraction
