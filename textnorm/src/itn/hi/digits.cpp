#include "itn/hi/digits.hpp"

namespace textnorm::itn::hi {

std::vector<std::uint64_t> single_digit_values(const std::vector<std::string_view>& words) {
    std::vector<std::uint64_t> values;
    for (auto w : words)
        if (auto v = cardinal::unit_value(w); v && *v <= 9) values.push_back(*v);
    return values;
}

std::vector<PeeledToken> split_trailing_punctuation(const std::vector<std::string_view>& tokens) {
    std::vector<PeeledToken> peeled;
    peeled.reserve(tokens.size());
    for (auto token : tokens) {
        const char last = token.empty() ? '\0' : token.back();
        switch (last) {
        case ',': case '.': case ';': case ':': case '!': case '?':
            peeled.push_back({std::string(token.substr(0, token.size() - 1)), last});
            break;
        default:
            peeled.push_back({std::string(token), std::nullopt});
        }
    }
    return peeled;
}

} // namespace textnorm::itn::hi
