#include "itn/classes.hpp"
#include "itn/hi/number_words.hpp"
#include "lib/text.hpp"

namespace textnorm::itn::hi::whitelist {

struct Entry {
    std::string_view spoken;
    std::string_view written;
};
// Tried in order; the fraction words become signs before any number is read.
constexpr Entry ENTRIES[] = {{"श्रीमान", "श्री."}, {"श्रीमती", "स्मि."}, {"मास्टर", "मा."}, {"डॉक्टर", "डॉ."},
                             {"कुमारी", "कु."},   {"पाव", "१/४"},      {"आधा", "१/२"}};

std::string parse(std::string_view text) {
    const auto tokens = split_white_space(text);
    if (tokens.empty()) return std::string(text);
    std::string out;
    for (std::size_t i = 0; i < tokens.size();) {
        std::string_view piece = tokens[i];
        std::size_t used = 1;
        for (const auto& entry : ENTRIES) {
            const auto words = split_white_space(entry.spoken);
            if (i + words.size() > tokens.size()) continue;
            if (!std::equal(words.begin(), words.end(), tokens.begin() + static_cast<std::ptrdiff_t>(i))) continue;
            piece = entry.written;
            used = words.size();
            break;
        }
        if (!out.empty()) out += ' ';
        out += piece;
        i += used;
    }
    return out;
}

} // namespace textnorm::itn::hi::whitelist
