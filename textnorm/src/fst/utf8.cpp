#include "fst/utf8.hpp"

#include <cstdint>

namespace textnorm::fst {
namespace {

// Length of the well-formed character at i, or the length of its maximal ill-formed subpart as a
// negative number.
int char_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = b(i);
    if (lead < 0x80) return 1;
    int need;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) need = 1;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else return -1;
    int got = 0;
    for (std::size_t k = i + 1; got < need; ++k, ++got) {
        if (k >= s.size()) return -(got + 1);
        const std::uint8_t c = b(k);
        const std::uint8_t l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
        if (c < l || c > h) return -(got + 1);
    }
    return need + 1;
}

} // namespace

std::string repair_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const int n = char_length(bytes, i);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += -n;
        }
    }
    return out;
}

std::vector<std::string> utf8_chars(std::string_view text) {
    std::vector<std::string> chars;
    for (std::size_t i = 0; i < text.size();) {
        const int n = char_length(text, i);
        const std::size_t len = n > 0 ? n : -n;
        chars.emplace_back(text.substr(i, len));
        i += len;
    }
    return chars;
}

bool is_unicode_space(std::string_view c) {
    if (c.size() == 1) return (c[0] >= '\t' && c[0] <= '\r') || c[0] == ' ';
    static constexpr std::string_view others[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
        "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (auto o : others)
        if (c == o) return true;
    // U+2000 to U+200A
    return c.size() == 3 && c[0] == '\xE2' && c[1] == '\x80' && static_cast<std::uint8_t>(c[2]) <= 0x8A;
}

} // namespace textnorm::fst
