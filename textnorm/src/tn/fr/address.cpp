// Addresses, telephone numbers and abbreviations: spans read as they are written.
#include <algorithm>
#include <map>

#include "lib/lazy.hpp"
#include "lib/text.hpp"
#include "tn/digits.hpp"
#include "tn/fr/numbers.hpp"

namespace textnorm::tn::fr {

namespace electronic {

std::string spell_chars(std::string_view text) {
    static constexpr std::string_view DIGITS[] = {"zero", "un",  "deux", "trois", "quatre",
                                                  "cinq", "six", "sept", "huit",  "neuf"};
    std::string out;
    auto add = [&](std::string_view word) {
        if (!out.empty()) out.push_back(' ');
        out.append(word);
    };
    for (const char c : text) {
        if (c == '-') add("tiret");
        else if (c == '/') add("barre oblique");
        else if (c == ':') add("deux-points");
        else if (c == '_') add("tiret bas");
        else if (c == '~') add("tilde");
        else if (c >= '0' && c <= '9') add(DIGITS[c - '0']);
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) add(std::string(1, static_cast<char>(c | 0x20)));
    }
    return out;
}

std::string speak_dotted(std::string_view text) {
    std::string out;
    for (std::size_t from = 0;;) {
        const std::size_t dot = text.find('.', from);
        out += spell_chars(text.substr(from, dot - from));
        if (dot == std::string_view::npos) break;
        out += " point ";
        from = dot + 1;
    }
    return out;
}

Answer parse(std::string_view span) {
    const std::string_view s = trim(span);
    if (s.empty()) return std::nullopt;
    // An address holds no white space: words around it would be spelled out or dropped.
    if (split_white_space(s).size() > 1) return std::nullopt;
    if (const std::size_t at = s.find('@'); at != std::string_view::npos) {
        const auto local = s.substr(0, at), domain = s.substr(at + 1);
        if (local.empty() || domain.empty()) return std::nullopt;
        return concat({speak_dotted(local), " arobase ", speak_dotted(domain)});
    }
    const std::string lowered = lower(s);
    std::string_view opening, rest = s;
    if (lowered.starts_with("https://")) {
        opening = "h t t p s deux-points barre oblique barre oblique";
        rest = s.substr(8);
    } else if (lowered.starts_with("http://")) {
        opening = "h t t p deux-points barre oblique barre oblique";
        rest = s.substr(7);
    } else if (!lowered.starts_with("www.")) {
        return std::nullopt;
    }
    return concat({opening, !opening.empty() && !rest.empty() ? " " : "", speak_dotted(rest)});
}

} // namespace electronic

namespace telephone {

std::vector<std::string> split_digit_groups(std::string_view text) {
    std::vector<std::string> groups;
    std::string current;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            current.push_back(c);
        } else if (std::string_view(" ()-.").find(c) != std::string_view::npos && !current.empty()) {
            groups.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) groups.push_back(std::move(current));
    return groups;
}

Answer parse(std::string_view span) {
    std::string_view s = trim(span);
    if (s.empty()) return std::nullopt;
    if (std::ranges::count_if(s, [](char c) { return c >= '0' && c <= '9'; }) < 7) return std::nullopt;
    const auto is_separator = [](char c) { return std::string_view(" ()-.").find(c) != std::string_view::npos; };
    if (!std::ranges::all_of(s, [&](char c) { return (c >= '0' && c <= '9') || c == '+' || is_separator(c); }))
        return std::nullopt;
    if (!std::ranges::any_of(s, is_separator)) return std::nullopt;
    const bool plus = s.front() == '+';
    if (plus) s = trim(s.substr(1));
    const auto groups = split_digit_groups(s);
    if (groups.empty()) return std::nullopt;
    std::string out;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (g > 0) out += ", ";
        if (g == 0 && plus) out += "plus ";
        out += spell_digits(groups[g]);
    }
    return out;
}

} // namespace telephone

namespace whitelist {

const Lazy<std::map<std::string_view, std::string_view>> WHITELIST([] {
    return std::map<std::string_view, std::string_view>{
        {"M.", "monsieur"},        {"M", "monsieur"},          {"Mme", "madame"},         {"Mme.", "madame"},
        {"Mlle", "mademoiselle"},  {"Mlle.", "mademoiselle"},  {"Dr", "docteur"},         {"Dr.", "docteur"},
        {"Prof.", "professeur"},   {"St", "saint"},            {"St.", "saint"},          {"Jr.", "junior"},
        {"Sr.", "senior"},         {"c.-\u00e0-d.", "c'est-a-dire"}, {"c-\u00e0-d", "c'est-a-dire"},
        {"etc.", "et cetera"},     {"p.ex.", "par exemple"},   {"Av.", "avenue"},         {"Bd.", "boulevard"},
        {"Cie", "compagnie"},      {"Ste", "societe"},         {"No", "numero"},          {"no", "numero"}};
});

Answer parse(std::string_view span) {
    const auto found = WHITELIST->find(trim(span));
    if (found == WHITELIST->end()) return std::nullopt;
    return std::string(found->second);
}

} // namespace whitelist
} // namespace textnorm::tn::fr
