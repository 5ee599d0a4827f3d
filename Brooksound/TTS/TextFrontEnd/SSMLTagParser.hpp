#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brooksound {

// One recognised SSML element: phoneme, sub or say-as, with its attributes and content.
struct SSMLParsedTag {
    struct Phoneme {
        std::string alphabet, ph, content;
    };
    struct Sub {
        std::string alias, content;
    };
    struct SayAs {
        std::string interpretAs;
        std::optional<std::string> format;
        std::string content;
    };
    using TagType = std::variant<Phoneme, Sub, SayAs>;

    TagType type;
    // Byte range [start, end) of the whole element, from the "<" of its opening tag to the ">" of its closing tag.
    std::size_t start = 0;
    std::size_t end = 0;
};

struct SSMLTagParser {
    // Every recognised element (names and attributes in any letter case; content without markup; the required
    // attribute present), sorted by start, last first. Anything else is not an element and stays text.
    static std::vector<SSMLParsedTag> parse(const std::string& text);
};

} // namespace brooksound
