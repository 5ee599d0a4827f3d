#include <algorithm>

#include "itn/en/cardinal_reader.hpp"
#include "itn/en/common.hpp"

namespace textnorm::itn::en::telephone {
namespace {

bool is_letter_word(std::string_view w) {
    return w.size() == 1 && is_ascii_letter(w[0]) && w[0] != 'o' && w[0] != 'O';
}

bool is_upper_case_acronym(std::string_view letters) {
    static constexpr std::string_view acronyms[] = {"rx", "vod", "gtx", "amd", "cpu", "gpu", "usb", "hdmi"};
    return std::find(std::begin(acronyms), std::end(acronyms), letters) != std::end(acronyms);
}

bool is_number_word(std::string_view l) { return digit_word_char(l) || is_tens_word(l) || is_teen_word(l); }

std::optional<std::uint64_t> value_of(std::string_view w) {
    const auto v = read_number(w);
    if (!v) return std::nullopt;
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(*v));
}

void space_unless_ending_in_one(std::string& out) {
    if (!out.empty() && out.back() != ' ') out.push_back(' ');
}

} // namespace

std::optional<std::string> read_alphanumeric_code(std::string_view span) {
    const auto words = split_white_space(span);
    if (words.size() < 2) return std::nullopt;
    std::vector<std::string> lowered;
    for (auto w : words) lowered.push_back(lower(w));
    if (std::none_of(words.begin(), words.end(), is_letter_word)) return std::nullopt;
    if (std::none_of(lowered.begin(), lowered.end(), [](const std::string& l) { return is_number_word(l); }))
        return std::nullopt;
    const bool tight = digit_word_char(lowered[0]) &&
                       std::all_of(words.begin(), words.end(), [](std::string_view w) {
                           const std::string l = lower(w);
                           return is_letter_word(w) || is_number_word(l);
                       });
    std::string out;
    std::string letters;
    bool last_number = false;
    auto flush = [&](bool spaced) {
        if (letters.empty()) return;
        if (spaced) space_unless_ending_in_one(out);
        if (is_upper_case_acronym(letters)) {
            for (char c : letters) out.push_back(static_cast<char>(c - 32));
        } else {
            out += letters;
        }
        if (spaced && letters != "x") out.push_back(' ');
        letters.clear();
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& l = lowered[i];
        if (is_letter_word(words[i])) {
            letters += l;
            continue;
        }
        flush(!tight && !last_number);
        const std::string* n = i + 1 < words.size() ? &lowered[i + 1] : nullptr;
        if (n && is_tens_word(l) && is_tens_word(*n)) {
            out += std::to_string(*value_of(l) / 10 * 1000 + *value_of(*n));
            ++i;
            last_number = true;
            continue;
        }
        if (n && is_teen_word(l) && is_tens_word(*n)) {
            out += std::to_string(*value_of(l) * 100 + *value_of(*n));
            ++i;
            last_number = true;
            continue;
        }
        if (n && is_tens_word(l)) {
            const auto p = read_number(l + " " + *n);
            const auto s = read_number(l);
            if (p && *p > (s ? *s : 0)) {
                out += low64(*p);
                ++i;
                last_number = true;
                continue;
            }
        }
        if (auto d = digit_word_char(l)) {
            out.push_back(*d);
            last_number = true;
        } else if (auto v = value_of(l); v && *v >= 10 && *v <= 99) {
            out += std::to_string(*v);
            last_number = true;
        } else {
            space_unless_ending_in_one(out);
            out.append(words[i]);
            last_number = false;
        }
    }
    flush(false);
    if (out.empty() || out == span) return std::nullopt;
    return out;
}

} // namespace textnorm::itn::en::telephone
