#include "itn/text_pieces.hpp"

#include "lib/text.hpp"

namespace textnorm::itn {

bool cut_word_prefix(std::string_view& text, std::string_view word) {
    if (text.size() <= word.size() + 1 || !text.starts_with(word) || text[word.size()] != ' ') return false;
    text.remove_prefix(word.size() + 1);
    return true;
}

std::optional<std::string_view> before_suffix(std::string_view text, std::string_view suffix) {
    if (!text.ends_with(suffix)) return std::nullopt;
    return trim(text.substr(0, text.size() - suffix.size()));
}

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto part : parts) out += part;
    return out;
}

std::string two_digits(std::int64_t value) {
    const std::string digits = std::to_string(value);
    const bool negative = value < 0;
    const std::string_view magnitude = std::string_view(digits).substr(negative ? 1 : 0);
    return concat({negative ? "-" : "", magnitude.size() < 2 ? "0" : "", magnitude});
}

std::int64_t low64(__int128 value) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<unsigned __int128>(value)));
}

std::string join_words(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += ' ';
        out += words[i];
    }
    return out;
}

std::optional<std::pair<std::string_view, std::string_view>> split_first(std::string_view text,
                                                                         std::string_view separator) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    return std::pair{trim(text.substr(0, at)), trim(text.substr(at + separator.size()))};
}

} // namespace textnorm::itn
