// English electronic addresses: slash words, dotted quads, e-mail and web addresses, bare domains.
#include <algorithm>
#include <unordered_set>

#include "lib/text.hpp"
#include "tn/classes.hpp"
#include "tn/en/numbers.hpp"
#include "tn/en/tables.hpp"

namespace textnorm::tn::en::electronic {
namespace {

using WordSet = std::unordered_set<std::string_view>;

template <std::size_t N>
WordSet make_set(const std::array<std::string_view, N>& words) {
    return WordSet(words.begin(), words.end());
}

bool in(const WordSet& set, std::string_view word) { return set.count(word) != 0; }
const WordSet& protocols() { static const WordSet set = make_set(PROTOCOL_WORDS); return set; }
const WordSet& top_level() { static const WordSet set = make_set(TOP_LEVEL_DOMAINS); return set; }
const WordSet& countries() { static const WordSet set = make_set(COUNTRY_CODES); return set; }
const WordSet& brands() { static const WordSet set = make_set(BRAND_WORDS); return set; }
const WordSet& extensions() { static const WordSet set = make_set(FILE_EXTENSIONS); return set; }
const WordSet& known() { static const WordSet set = make_set(KNOWN_WORDS); return set; }

bool is_letter(char c) { return is_ascii_letter(c); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_letters(std::string_view text) { return std::all_of(text.begin(), text.end(), is_letter); }

std::string folded(std::string_view text, bool upper) {
    std::string out(text);
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string join(const std::vector<std::string>& items, std::string_view joiner) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += joiner;
        out += items[i];
    }
    return out;
}

std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const auto found = text.find(at, start);
        pieces.push_back(text.substr(start, found == std::string_view::npos ? found : found - start));
        if (found == std::string_view::npos) return pieces;
        start = found + 1;
    }
}

// Longest known prefixes, repeatedly; nothing unless the whole word splits into two or more.
std::optional<std::vector<std::string>> split_compound(std::string_view word) {
    std::vector<std::string> pieces;
    while (!word.empty()) {
        std::size_t length = word.size();
        while (length > 0 && !in(known(), word.substr(0, length))) --length;
        if (length == 0) return std::nullopt;
        const auto piece = word.substr(0, length);
        pieces.push_back(in(brands(), piece) ? folded(piece, true) : std::string(piece));
        word.remove_prefix(length);
    }
    if (pieces.size() < 2) return std::nullopt;
    return pieces;
}

} // namespace

std::string verbalize_word(std::string_view word, bool explicit_address, bool final_label) {
    const std::string lower_word = folded(word, false);
    if (explicit_address && !final_label)
        if (const auto pieces = split_compound(lower_word)) return join(*pieces, " ");
    if (lower_word == "jpg") return "jpeg";
    if (in(protocols(), lower_word)) return folded(lower_word, true);
    if (explicit_address && in(brands(), lower_word)) return folded(lower_word, true);
    if (in(countries(), lower_word)) return explicit_address || final_label ? folded(lower_word, true) : lower_word;
    if (final_label && !in(top_level(), lower_word) && explicit_address) return folded(lower_word, true);
    return lower_word;
}

std::string verbalize_segment(std::string_view piece, bool explicit_address, bool final_label) {
    if (piece.empty()) return {};
    if (all_letters(piece)) return verbalize_word(piece, explicit_address, final_label);
    std::vector<std::string> items;
    for (std::size_t i = 0; i < piece.size();) {
        const char c = piece[i];
        if (is_letter(c)) {
            std::size_t end = i;
            while (end < piece.size() && is_letter(piece[end])) ++end;
            items.push_back(verbalize_word(piece.substr(i, end - i), explicit_address, false));
            i = end;
            continue;
        }
        const char32_t scalar = next_scalar(piece, i);
        if (is_digit(c)) items.emplace_back(ONES[c - '0']);
        else if (scalar == U'&') items.emplace_back("ampersand");
        else if (scalar == U'+') items.emplace_back("plus");
        else if (scalar == U'-') items.emplace_back("dash");
        else if (scalar == U'_') items.emplace_back("underscore");
        else if (scalar == U'~') items.emplace_back("tilde");
    }
    return join(items, " ");
}

std::string verbalize_path(std::string_view text, bool explicit_address) {
    std::vector<std::string> items;
    std::size_t start = 0;
    const auto close_piece = [&](std::size_t end) {
        // A piece of dropped characters only ("?") adds no empty item.
        if (auto spoken = verbalize_segment(text.substr(start, end - start), explicit_address, false); !spoken.empty())
            items.push_back(std::move(spoken));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '.' && c != '/' && c != ':') continue;
        close_piece(i);
        items.emplace_back(c == '.' ? "dot" : c == '/' ? "slash" : "colon");
        start = i + 1;
    }
    close_piece(text.size());
    if (items.size() >= 2 && items[items.size() - 2] == "dot" && in(extensions(), folded(items.back(), false)))
        items.back() = folded(items.back(), true);
    return join(items, " ");
}

std::string verbalize_domain(std::string_view text, bool explicit_address) {
    const auto slash = text.find('/');
    const auto labels = split(text.substr(0, slash), '.');
    std::vector<std::string> spoken;
    for (std::size_t i = 0; i < labels.size(); ++i)
        spoken.push_back(verbalize_segment(labels[i], explicit_address, i + 1 == labels.size()));
    std::string out = join(spoken, " dot ");
    if (slash == std::string_view::npos) return out;
    out += " slash";
    if (auto path = verbalize_path(text.substr(slash + 1), explicit_address); !path.empty()) out += " " + path;
    return out;
}

std::optional<std::string> verbalize_email(std::string_view text) {
    const auto at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    const auto domain = text.substr(at + 1);
    if (domain.empty() || domain.find('@') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> name;
    for (const auto piece : split(text.substr(0, at), '.')) name.push_back(verbalize_segment(piece, true, false));
    return join(name, " dot ") + " at " + verbalize_domain(domain, true);
}

bool looks_like_domain(std::string_view text) {
    const auto labels = split(text.substr(0, text.find('/')), '.');
    if (labels.size() < 2) return false;
    if (std::any_of(labels.begin(), labels.end(), [](std::string_view l) { return l.empty(); })) return false;
    const auto last = labels.back();
    if (last.size() < 2 || last.size() > 4 || !all_letters(last)) return false;
    return std::any_of(labels.begin(), labels.end() - 1,
                       [](std::string_view l) { return std::any_of(l.begin(), l.end(), is_letter); });
}

Answer parse(std::string_view span) {
    const std::string_view text = trim(span);
    if (text.empty()) return std::nullopt;
    const char first = text.front(), last = text.back();
    if (!is_letter(first) && !is_digit(first)) return std::nullopt;
    if (!is_letter(last) && !is_digit(last) && last != '/') return std::nullopt;
    const std::string lowered = ascii_lower(text);
    if (text.find('/') != std::string_view::npos && text.find_first_of(".@") == std::string_view::npos &&
        lowered != "and/or") {
        std::vector<std::string> words;
        bool letters_only = true;
        for (const auto piece : split(text, '/')) {
            const auto word = trim(piece);
            letters_only = letters_only && all_letters(word);
            words.push_back(folded(word, false));
        }
        if (letters_only) return join(words, " slash ");
    }
    for (std::size_t i = 0; i < text.size();) {
        if (is_white_space(next_scalar(text, i))) return std::nullopt;
    }
    if (const auto quad = split(text, '.'); quad.size() == 4) {
        const bool digits = std::all_of(quad.begin(), quad.end(), [](std::string_view p) {
            return !p.empty() && p.size() <= 3 && all_ascii_digits(p);
        });
        if (digits) {
            std::vector<std::string> groups;
            for (const auto piece : quad) groups.push_back(spell_digits(piece));
            return join(groups, " dot ");
        }
    }
    if (text.find('@') != std::string_view::npos) return verbalize_email(text);
    struct Scheme {
        std::string_view start, word;
    };
    static constexpr Scheme SCHEMES[] = {{"https", "HTTPS"}, {"http", "HTTP"}, {"ftp", "FTP"}, {"file", "file"}};
    for (const auto& scheme : SCHEMES) {
        const auto n = scheme.start.size();
        if (lowered.compare(0, n, scheme.start) == 0 && text.size() > n && text[n] == ':')
            return std::string(scheme.word) + " " + verbalize_path(text.substr(n), true);
    }
    if (lowered.compare(0, 4, "www.") == 0) return verbalize_path(text, true);
    if (looks_like_domain(text)) return verbalize_domain(text, false);
    return std::nullopt;
}

} // namespace textnorm::tn::en::electronic
