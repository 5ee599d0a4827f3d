#include "lib/text.hpp"

#include <algorithm>
#include <cstdlib>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace textnorm {

bool is_white_space_beyond_ascii(char32_t c) {
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_valid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

char32_t next_scalar_beyond_ascii(std::string_view text, std::size_t& i) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto at = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(bytes, at, static_cast<int32_t>(text.size()), c);
    i = static_cast<std::size_t>(at);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string_view trim(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        if (!is_white_space(next_scalar(text, next))) break;
        start = next;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the start of the last character.
        std::size_t back = end - 1;
        while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
        std::size_t probe = back;
        if (!is_white_space(next_scalar(text, probe))) break;
        end = back;
    }
    return text.substr(start, end - start);
}

namespace {

// The library ends the process on an internal failure instead of returning half done.
[[noreturn]] void fail() { std::abort(); }

class VectorSink : public icu::ByteSink {
public:
    explicit VectorSink(std::string& out) : out_(out) {}
    void Append(const char* bytes, int32_t n) override { out_.append(bytes, static_cast<std::size_t>(n)); }

private:
    std::string& out_;
};

} // namespace

std::string lower(std::string_view text) {
    // ASCII in one pass; the first other byte hands the whole text to ICU.
    std::string out(text.size(), '\0');
    bool ascii = true;
    for (std::size_t i = 0; i < text.size() && ascii; ++i) {
        const char c = text[i];
        ascii = static_cast<unsigned char>(c) < 0x80;
        out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    if (ascii) return out;
    out.clear();
    VectorSink sink(out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                              status);
    if (U_FAILURE(status)) fail();
    return out;
}

std::string upper_char(char32_t c) {
    UChar units[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(units, n, static_cast<UChar32>(c));
    UChar upper[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToUpper(upper, 8, units, n, "", &status);
    if (U_FAILURE(status)) fail();
    std::string out;
    for (int32_t i = 0; i < length;) {
        UChar32 scalar;
        U16_NEXT(upper, i, length, scalar);
        append_utf8(out, static_cast<char32_t>(scalar));
    }
    return out;
}

LoweredText lower_with_offsets(std::string_view text) {
    LoweredText result;
    icu::Edits edits;
    VectorSink sink(result.text);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, &edits,
                              status);
    if (U_FAILURE(status)) fail();
    result.origin_start.reserve(result.text.size() + 1);
    result.origin_end.reserve(result.text.size() + 1);
    auto it = edits.getFineIterator();
    while (it.next(status)) {
        const auto source = static_cast<std::uint32_t>(it.sourceIndex());
        if (!it.hasChange()) {
            // Unchanged bytes map one to one; their character bounds are found in the original.
            for (int32_t k = 0; k < it.oldLength(); ++k) {
                std::uint32_t start = source + static_cast<std::uint32_t>(k);
                while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
                std::size_t end = start;
                next_scalar(text, end);
                result.origin_start.push_back(start);
                result.origin_end.push_back(static_cast<std::uint32_t>(end));
            }
        } else {
            const auto end = source + static_cast<std::uint32_t>(it.oldLength());
            for (int32_t k = 0; k < it.newLength(); ++k) {
                result.origin_start.push_back(source);
                result.origin_end.push_back(end);
            }
        }
    }
    if (U_FAILURE(status) || result.origin_start.size() != result.text.size()) fail();
    result.origin_start.push_back(static_cast<std::uint32_t>(text.size()));
    result.origin_end.push_back(static_cast<std::uint32_t>(text.size()));
    return result;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    // One allocation for a sentence window's words.
    words.reserve(std::min<std::size_t>(16, text.size() / 2 + 1));
    std::size_t i = 0;
    std::size_t word_start = std::string_view::npos;
    while (i < text.size()) {
        const std::size_t at = i;
        const bool space = is_white_space(next_scalar(text, i));
        if (space && word_start != std::string_view::npos) {
            words.push_back(text.substr(word_start, at - word_start));
            word_start = std::string_view::npos;
        } else if (!space && word_start == std::string_view::npos) {
            word_start = at;
        }
    }
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    return words;
}

std::vector<std::string_view> split_words_except_a_and(std::string_view text) {
    auto words = split_white_space(text);
    std::erase_if(words, [](std::string_view w) { return w == "a" || w == "and"; });
    return words;
}

std::vector<std::string_view> split_words_except_y(std::string_view text) { return words_except_y(split_white_space(text)); }

std::vector<std::string_view> words_except_y(const std::vector<std::string_view>& words) {
    std::vector<std::string_view> kept;
    kept.reserve(words.size());
    for (auto w : words)
        if (w != "y") kept.push_back(w);
    return kept;
}

namespace {

template <class Keep>
std::string filter_chars(std::string_view text, Keep keep) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        const char32_t c = next_scalar(text, i);
        if (keep(c)) out.append(text.substr(at, i - at));
    }
    return out;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

} // namespace

std::string collect_without_commas(std::string_view text) {
    return filter_chars(text, [](char32_t c) { return c != U','; });
}

std::string collect_ascii_digits(std::string_view text) { return filter_chars(text, is_ascii_digit); }

std::string collect_digits_and_separators(std::string_view text) {
    return filter_chars(text, [](char32_t c) { return is_ascii_digit(c) || c == U',' || c == U'.'; });
}

std::optional<std::vector<std::uint32_t>> collect_u32_fields(const std::vector<std::string_view>& pieces) {
    std::vector<std::uint32_t> values;
    values.reserve(pieces.size());
    for (auto piece : pieces) {
        const auto digits = trim(piece);
        if (digits.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            if (value > UINT32_MAX) return std::nullopt;
        }
        values.push_back(static_cast<std::uint32_t>(value));
    }
    return values;
}

std::optional<std::string> read_grouped_digits(std::string_view text, char32_t separator, DigitGrouping grouping) {
    std::vector<std::size_t> groups{0};
    std::string digits;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = next_scalar(text, i);
        if (is_ascii_digit(c)) {
            digits.push_back(static_cast<char>(c));
            ++groups.back();
        } else if (c == separator) {
            groups.push_back(0);
        } else {
            return std::nullopt;
        }
    }
    if (digits.empty()) return std::nullopt;
    if (groups.size() == 1) return digits;
    auto between = [&](std::size_t from, std::size_t to, std::size_t size) {
        for (std::size_t k = from; k < to; ++k)
            if (groups[k] != size) return false;
        return true;
    };
    const std::size_t last = groups.size() - 1;
    const bool thousands = groups[0] >= 1 && groups[0] <= 3 && between(1, groups.size(), 3);
    const bool indian = grouping == DigitGrouping::indian && groups[0] >= 1 && groups[0] <= 2 && between(1, last, 2) &&
                        groups[last] == 3;
    if (thousands || indian) return digits;
    return std::nullopt;
}

std::string to_decimal(unsigned __int128 value) {
    if (value == 0) return "0";
    std::string out;
    while (value > 0) {
        out.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    return std::string(out.rbegin(), out.rend());
}

std::string to_decimal(__int128 value) {
    if (value >= 0) return to_decimal(static_cast<unsigned __int128>(value));
    // The magnitude of the smallest value does not fit the signed type; negate as unsigned.
    std::string out = "-";
    out += to_decimal(static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(value));
    return out;
}

std::optional<__int128> parse_decimal_i128(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    constexpr auto max = static_cast<__int128>((~static_cast<unsigned __int128>(0)) >> 1);
    __int128 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const int d = c - '0';
        if (value > (max - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

} // namespace textnorm
