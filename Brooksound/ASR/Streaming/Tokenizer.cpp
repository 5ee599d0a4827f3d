#include "Brooksound/ASR/Streaming/Tokenizer.hpp"

#include <charconv>
#include <limits>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace brooksound {

namespace {
constexpr std::string_view kWordStart = "\u2581";

std::string readWholeFile(const std::filesystem::path& url) {
    std::ifstream in(url, std::ios::binary);
    if (!in) throw std::filesystem::filesystem_error("cannot read vocabulary file", url,
                                                     std::make_error_code(std::errc::no_such_file_or_directory));
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) throw std::filesystem::filesystem_error("cannot read vocabulary file", url,
                                                          std::make_error_code(std::errc::io_error));
    return s.str();
}
}  // namespace

std::optional<int> Tokenizer::parseDecimalId(const std::string& key) {
    std::string_view digits = key;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    long long value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (negative) value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
    return int(value);
}

Tokenizer::Tokenizer(const std::filesystem::path& url) {
    const nlohmann::json document = nlohmann::json::parse(readWholeFile(url));
    if (!document.is_object())
        throw TokenizerError("Vocabulary file is not a JSON object of token pieces: " + url.string());
    for (const auto& [key, value] : document.items()) {
        if (!value.is_string())
            throw TokenizerError("Vocabulary file has a non-string piece for key \"" + key + "\": " + url.string());
        vocab_.emplace(key, value.get<std::string>());
    }
    for (const auto& [key, value] : vocab_) {
        auto id = parseDecimalId(key);
        if (!id) continue;
        // The plain decimal spelling of an id wins over a signed or zero-padded one.
        const bool plain = key == std::to_string(*id);
        auto [it, inserted] = idToToken_.emplace(*id, value);
        if (!inserted && plain) it->second = value;
    }
}

std::string Tokenizer::replacingWordStarts(const std::string& text) {
    std::string spaced;
    spaced.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, kWordStart.size(), kWordStart) == 0) {
            spaced += ' ';
            i += kWordStart.size();
        } else {
            spaced += text[i++];
        }
    }
    return spaced;
}

std::string Tokenizer::decode(const std::vector<int>& ids) const {
    std::string text;
    for (int id : ids)
        if (auto it = idToToken_.find(id); it != idToToken_.end()) text += it->second;
    const std::string spaced = replacingWordStarts(text);
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t first = 0, last = spaced.size();
    while (first < last && blank(spaced[first])) ++first;
    while (last > first && blank(spaced[last - 1])) --last;
    return spaced.substr(first, last - first);
}

std::optional<std::string> Tokenizer::piece(int id) const {
    if (auto it = idToToken_.find(id); it != idToToken_.end()) return it->second;
    return std::nullopt;
}

}  // namespace brooksound
