#include <unicode/uchar.h>

#include "itn/en/common.hpp"
#include "itn/word_tables.hpp"

namespace textnorm::itn::en::whitelist {
namespace {

bool is_alnum_at(std::string_view text, std::size_t i) {
    return u_isalnum(static_cast<UChar32>(next_scalar(text, i)));
}

bool is_alnum_before(std::string_view text, std::size_t at) {
    if (at == 0) return false;
    std::size_t back = at - 1;
    while (back > 0 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
    return is_alnum_at(text, back);
}

// The first place of `key` in `text` with no letter or digit right before or after it: a key inside
// a longer word ("doctorate", "saints") is no key.
std::size_t find_key(std::string_view text, std::string_view key) {
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        const std::size_t end = at + key.size();
        if (!is_alnum_before(text, at) && (end == text.size() || !is_alnum_at(text, end))) return at;
    }
    return std::string_view::npos;
}

} // namespace

Answer parse(std::string_view text) {
    const Lowered lowered_text(text);
    const std::string_view lowered = lowered_text.view();
    const std::string_view key_text = trim(lowered);
    std::string current(text);
    bool changed = false;
    for (const auto& [key, written] : *WHITELIST) {
        if (is_whole_text_entry(key)) {
            if (key_text == key) return std::string(written);
            continue;
        }
        if (find_key(lowered, key) == std::string_view::npos) continue;
        changed = true;
        const LoweredText low = lower_with_offsets(current);
        const std::size_t at = find_key(low.text, key);
        if (at == std::string_view::npos) continue;
        const std::size_t start = low.original_start(at);
        const std::size_t end = std::max(start, low.original_end(at + key.size()));
        std::string replacement(written);
        if (starts_upper(std::string_view(current).substr(start))) {
            std::size_t first = 0;
            const char32_t c = next_scalar(replacement, first);
            replacement = upper_char(c) + replacement.substr(first);
        }
        current = current.substr(0, start) + replacement + current.substr(end);
    }
    if (!changed) return std::nullopt;
    return current;
}

} // namespace textnorm::itn::en::whitelist
