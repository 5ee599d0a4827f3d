#include "itn/en/common.hpp"

#include <algorithm>

#include <unicode/uchar.h>

#include "itn/en/cardinal_reader.hpp"

namespace textnorm::itn::en {

namespace {

bool is_ascii_text(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool is_lower_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) return false;
    return true;
}

} // namespace

Lowered::Lowered(std::string_view text) {
    if (is_lower_ascii(text)) {
        view_ = text;
    } else {
        owned_ = lower(text);
        view_ = owned_;
    }
}

// Every window of every sentence builds one: ASCII text skips the offset tables.
Span::Span(std::string_view span) : typed_(trim(span)), ascii_(is_ascii_text(typed_)) {
    if (ascii_ && is_lower_ascii(typed_)) {
        lowered_view_ = typed_;
        return;
    }
    if (ascii_) lowered_.text = lower(typed_);
    else lowered_ = lower_with_offsets(typed_);
    lowered_view_ = lowered_.text;
}

std::string_view Span::typed_range(std::size_t from, std::size_t to) const {
    if (ascii_) {
        from = std::min(from, typed_.size());
        return typed_.substr(from, to > from ? to - from : 0);
    }
    if (to <= from) return typed_.substr(std::min<std::size_t>(lowered_.original_start(from), typed_.size()), 0);
    const std::size_t start = lowered_.original_start(from);
    const std::size_t end = std::max(start, lowered_.original_end(to));
    return typed_.substr(start, end - start);
}

std::string concat(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (auto p : parts) size += p.size();
    std::string out;
    out.reserve(size);
    for (auto p : parts) out.append(p);
    return out;
}

std::string low64(__int128 value) {
    return std::to_string(static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<unsigned __int128>(value))));
}

std::optional<__int128> read_number(std::string_view words) { return cardinal::words_to_number(words); }

std::string join_words(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t k = from; k < to && k < words.size(); ++k) {
        if (k > from) out.push_back(' ');
        out.append(words[k]);
    }
    return out;
}

AsciiKeywords::AsciiKeywords(std::initializer_list<std::string_view> keywords) : keywords_(keywords) {
    for (auto k : keywords_) {
        const auto c = static_cast<unsigned char>(k[0]);
        starts_[c] = true;
        if (c >= 'a' && c <= 'z') starts_[c - 32] = true;
    }
}

bool AsciiKeywords::found_in(std::string_view text) const {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!starts_[static_cast<unsigned char>(text[i])]) continue;
        for (auto k : keywords_) {
            if (text.size() - i < k.size()) continue;
            std::size_t j = 0;
            while (j < k.size() && fold(text[i + j]) == k[j]) ++j;
            if (j == k.size()) return true;
        }
    }
    return false;
}

std::string_view next_word(std::string_view text, std::size_t& i) {
    std::size_t start = std::string_view::npos;
    while (i < text.size() && start == std::string_view::npos) {
        const std::size_t at = i;
        if (!is_white_space(next_scalar(text, i))) start = at;
    }
    if (start == std::string_view::npos) return {};
    std::size_t end = text.size();
    while (i < text.size()) {
        const std::size_t at = i;
        if (is_white_space(next_scalar(text, i))) {
            end = at;
            break;
        }
    }
    return text.substr(start, end - start);
}

namespace {

// The last word when it and the white space after it are ASCII, found from the end; nothing
// otherwise, and the caller reads the text from the start.
std::optional<std::string_view> last_ascii_word(std::string_view text) {
    auto space = [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
    std::size_t end = text.size();
    while (end > 0 && space(text[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && !space(text[start - 1])) {
        if (static_cast<unsigned char>(text[start - 1]) >= 0x80) return std::nullopt;
        --start;
    }
    return text.substr(start, end - start);
}

} // namespace

bool loose_filler_at_edge(std::string_view lowered) {
    // Only the first two words and the last one count, read without allocating: every window of
    // every sentence asks, several times.
    std::size_t i = 0;
    const auto first = next_word(lowered, i);
    if (first.empty()) return false;
    const auto second = next_word(lowered, i);
    std::string_view last = first;
    if (!second.empty()) {
        if (auto ascii = last_ascii_word(lowered)) {
            last = *ascii;
        } else {
            for (last = second; i < lowered.size();)
                if (auto w = next_word(lowered, i); !w.empty()) last = w;
        }
    }
    if (first == "and" || last == "and" || last == "a") return true;
    return first == "a" && (second.empty() || !find_word(*cardinal::SCALES, second));
}

std::vector<std::string_view> split_at_every(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    for (std::size_t from = 0;;) {
        const auto at = text.find(separator, from);
        pieces.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return pieces;
        from = at + separator.size();
    }
}

bool strip_sign(std::string_view& text) {
    for (std::string_view sign : {"minus ", "negative "}) {
        if (text.starts_with(sign)) {
            text.remove_prefix(sign.size());
            return true;
        }
    }
    return false;
}

bool is_teen_word(std::string_view w) {
    static constexpr std::string_view teens[] = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                                 "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    return std::find(std::begin(teens), std::end(teens), w) != std::end(teens);
}

bool is_tens_word(std::string_view w) {
    static constexpr std::string_view tens[] = {"twenty", "thirty",  "forty",  "fifty",
                                                "sixty",  "seventy", "eighty", "ninety"};
    return std::find(std::begin(tens), std::end(tens), w) != std::end(tens);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_upper(std::string_view text) {
    if (text.empty()) return false;
    std::size_t i = 0;
    return u_isUUppercase(static_cast<UChar32>(next_scalar(text, i)));
}

} // namespace textnorm::itn::en
