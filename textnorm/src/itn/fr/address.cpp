// Classes that read spoken characters one by one: telephone numbers and e-mail addresses.
#include <algorithm>
#include <cctype>

#include "itn/fr/common.hpp"

namespace textnorm::itn::fr {

namespace telephone {

Answer parse(std::string_view span) {
    const std::string text = clean(span);
    const auto words = split_white_space(text);
    if (words.empty()) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto next = i + 1 < words.size() ? digit_word_value(words[i + 1]) : std::nullopt;
        const int repeat = words[i] == "double" ? 2 : words[i] == "triple" ? 3 : 0;
        if (repeat != 0 && next) {
            digits.append(static_cast<std::size_t>(repeat), static_cast<char>('0' + *next));
            ++i;
        } else if (const auto digit = digit_word_value(words[i])) {
            digits.push_back(static_cast<char>('0' + *digit));
        } else {
            const auto value = read_number(words[i]);
            if (!value || *value < 1 || *value > 99) return std::nullopt;
            digits += std::to_string(*value);
        }
    }
    if (digits.size() < 6) return std::nullopt;
    if (digits.size() == 9) digits.insert(0, "0");
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && i % 2 == 0) out.push_back(' ');
        out.push_back(digits[i]);
    }
    return out;
}

} // namespace telephone

namespace electronic {
namespace {

enum class Kind { symbol, character, ordinary };

struct Piece {
    std::string written;
    Kind kind;
};

std::vector<Piece> pieces_of(std::string_view text) {
    const auto words = split_white_space(text);
    std::vector<Piece> out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto w = words[i];
        if (w == "tiret" && i + 2 < words.size() && words[i + 1] == "du" && words[i + 2] == "bas") {
            out.push_back({"_", Kind::symbol});
            i += 2;
        } else if (const auto digit = telephone::digit_word_value(w)) {
            out.push_back({std::string(1, static_cast<char>('0' + *digit)), Kind::character});
        } else if (w == "point") {
            out.push_back({".", Kind::symbol});
        } else if (w == "tiret") {
            out.push_back({"-", Kind::symbol});
        } else if (w == "sous-tiret" || w == "underscore") {
            out.push_back({"_", Kind::symbol});
        } else {
            const bool letter = w.size() == 1 && std::isalpha(static_cast<unsigned char>(w[0]));
            out.push_back({std::string(w), letter ? Kind::character : Kind::ordinary});
        }
    }
    return out;
}

// Two ordinary words with no symbol word between them are running text, not an address part.
bool reads_as_address(const std::vector<Piece>& pieces) {
    bool ordinary_pending = false;
    for (const auto& piece : pieces) {
        if (piece.kind == Kind::symbol) ordinary_pending = false;
        else if (piece.kind == Kind::ordinary) {
            if (ordinary_pending) return false;
            ordinary_pending = true;
        }
    }
    return true;
}

std::optional<std::string> part_of(std::string_view text) {
    const auto pieces = pieces_of(text);
    if (!reads_as_address(pieces)) return std::nullopt;
    std::string out;
    for (const auto& piece : pieces) out += piece.written;
    return out;
}

} // namespace

std::string words_to_chars(std::string_view text) {
    std::string out;
    for (const auto& piece : pieces_of(text)) out += piece.written;
    return out;
}

Answer parse(std::string_view span) {
    const std::string text = clean(span);
    std::size_t at = text.find(" arobase ");
    std::size_t width = 9;
    if (at == std::string::npos) {
        at = text.find(" at ");
        width = 4;
    }
    if (at == std::string::npos) return std::nullopt;
    const auto local = part_of(trim(std::string_view(text).substr(0, at)));
    const auto domain = part_of(trim(std::string_view(text).substr(at + width)));
    if (!local || !domain || local->empty() || domain->empty()) return std::nullopt;
    return concat({*local, "@", *domain});
}

} // namespace electronic
} // namespace textnorm::itn::fr
