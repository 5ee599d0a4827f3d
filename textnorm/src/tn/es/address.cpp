// Addresses, telephone numbers and abbreviations: spans read as they are written.
#include <algorithm>
#include <map>
#include <vector>

#include "lib/lazy.hpp"
#include "lib/text.hpp"
#include "tn/digits.hpp"
#include "tn/es/numbers.hpp"

namespace textnorm::tn::es {

namespace electronic {

std::string speak_chars(std::string_view text) {
    static constexpr std::string_view DIGITS[] = {"cero",  "uno",  "dos",   "tres", "cuatro",
                                                  "cinco", "seis", "siete", "ocho", "nueve"};
    std::string out;
    auto add = [&](std::string_view word) {
        if (!out.empty()) out.push_back(' ');
        out.append(word);
    };
    for (const char c : text) {
        if (c == ':') add("dos puntos");
        else if (c == '_') add("guion bajo");
        else if (c == '~') add("tilde");
        else if (c == '-') add("guion");
        else if (c == '/') add("barra");
        else if (c >= '0' && c <= '9') add(DIGITS[c - '0']);
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) add(std::string(1, static_cast<char>(c | 0x20)));
    }
    return out;
}

std::string speak_dotted(std::string_view text) {
    std::string out;
    for (std::size_t from = 0;;) {
        const std::size_t dot = text.find('.', from);
        out += speak_chars(text.substr(from, dot == std::string_view::npos ? dot : dot - from));
        if (dot == std::string_view::npos) break;
        out += " punto ";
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
        const auto user = s.substr(0, at), domain = s.substr(at + 1);
        if (user.empty() || domain.empty()) return std::nullopt;
        return speak_dotted(user) + " arroba " + speak_dotted(domain);
    }
    const std::string lowered = lower(s);
    std::string out;
    std::string_view rest = s;
    if (lowered.starts_with("https://")) {
        out = "h t t p s dos puntos barra barra";
        rest = s.substr(8);
    } else if (lowered.starts_with("http://")) {
        out = "h t t p dos puntos barra barra";
        rest = s.substr(7);
    } else if (!lowered.starts_with("www.")) {
        return std::nullopt;
    }
    if (!out.empty() && !rest.empty()) out.push_back(' ');
    return out + speak_dotted(rest);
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
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto is_separator = [](char c) { return std::string_view(" ()-.").find(c) != std::string_view::npos; };
    if (std::ranges::count_if(s, is_digit) < 7) return std::nullopt;
    if (!std::ranges::all_of(s, [&](char c) { return is_digit(c) || c == '+' || is_separator(c); })) return std::nullopt;
    if (!std::ranges::any_of(s, is_separator)) return std::nullopt;
    const bool plus = s.front() == '+';
    if (plus) s = trim(s.substr(1));
    const auto groups = split_digit_groups(s);
    if (groups.empty()) return std::nullopt;
    std::string out;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (g > 0) out += ", ";
        if (g == 0 && plus) out += "mas ";
        for (const auto word : telephone_group_to_words(groups[g])) {
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
            out.append(word);
        }
    }
    return out;
}

} // namespace telephone

namespace whitelist {

const Lazy<std::map<std::string_view, std::string_view>> WHITELIST([] {
    return std::map<std::string_view, std::string_view>{
        {"Dr.", "doctor"},      {"Dr", "doctor"},        {"Dra.", "doctora"},     {"Dra", "doctora"},
        {"Sr.", "senor"},       {"Sr", "senor"},         {"Sra.", "senora"},      {"Sra", "senora"},
        {"Srta.", "senorita"},  {"Srta", "senorita"},    {"Prof.", "profesor"},   {"Prof", "profesor"},
        {"Profa.", "profesora"}, {"Profa", "profesora"}, {"Ud.", "usted"},        {"Ud", "usted"},
        {"Uds.", "ustedes"},    {"Uds", "ustedes"},      {"etc.", "etcetera"},    {"p.ej.", "por ejemplo"},
        {"Av.", "avenida"},     {"Av", "avenida"},       {"Blvd.", "bulevar"},    {"Blvd", "bulevar"},
        {"Col.", "colonia"},    {"Col", "colonia"},      {"Dept.", "departamento"}, {"Dept", "departamento"},
        {"No.", "numero"},      {"No", "numero"},        {"Cia.", "compania"},    {"Cia", "compania"},
        {"Ltda.", "limitada"},  {"Ltda", "limitada"},    {"S.A.", "sociedad anonima"}, {"Gral.", "general"},
        {"Gral", "general"},    {"Ing.", "ingeniero"},   {"Ing", "ingeniero"},    {"Lic.", "licenciado"},
        {"Lic", "licenciado"},  {"Arq.", "arquitecto"},  {"Arq", "arquitecto"}};
});

Answer parse(std::string_view span) {
    const auto found = WHITELIST->find(trim(span));
    if (found == WHITELIST->end()) return std::nullopt;
    return std::string(found->second);
}

} // namespace whitelist
} // namespace textnorm::tn::es
