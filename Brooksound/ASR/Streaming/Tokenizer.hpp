#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace brooksound {

class TokenizerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A transducer model's token vocabulary ("vocab.json": decimal id keys, piece values; U+2581 marks a
// word start). Immutable after construction.
class Tokenizer {
public:
    // Throws the file system's error when unreadable, the parser's on invalid JSON, and TokenizerError
    // when the JSON is not an object of string values.
    explicit Tokenizer(const std::filesystem::path& url);

    std::string decode(const std::vector<int>& ids) const;
    std::optional<std::string> piece(int id) const;

    const std::map<std::string, std::string>& vocab() const { return vocab_; }
    const std::unordered_map<int, std::string>& idToToken() const { return idToToken_; }

    // Every word-start mark (U+2581) as one space.
    static std::string replacingWordStarts(const std::string& text);
    // A signed decimal integer without spaces or overflow, else none.
    static std::optional<int> parseDecimalId(const std::string& key);

private:
    std::map<std::string, std::string> vocab_;
    std::unordered_map<int, std::string> idToToken_;
};

}  // namespace brooksound
