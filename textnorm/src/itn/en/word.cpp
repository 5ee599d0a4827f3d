#include "itn/en/cardinal_reader.hpp"
#include "itn/en/common.hpp"

namespace textnorm::itn::en::word {

Answer parse(std::string_view text) {
    // Spelled letters and a number word: "x y z three" gives "xyz3".
    const auto words = split_white_space(text);
    if (words.size() >= 2) {
        if (const auto value = read_number(words.back())) {
            std::string letters;
            for (std::size_t k = 0; k + 1 < words.size(); ++k) {
                if (words[k].size() != 1 || !is_ascii_letter(words[k][0])) {
                    letters.clear();
                    break;
                }
                letters += words[k];
            }
            if (!letters.empty()) return letters + low64(*value);
        }
    }
    // A number with one punctuation mark glued to it.
    if (text.size() <= 1) return std::nullopt;
    const char mark = text.back();
    const bool punctuation = (mark >= '!' && mark <= '/') || (mark >= ':' && mark <= '@') ||
                             (mark >= '[' && mark <= '`') || (mark >= '{' && mark <= '~');
    if (!punctuation) return std::nullopt;
    const auto number = cardinal::parse(text.substr(0, text.size() - 1), cardinal::words_to_number);
    if (!number) return std::nullopt;
    return *number + " " + mark;
}

} // namespace textnorm::itn::en::word
