#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brooksound {

// Byte-pair encoding of text into the CTC models' token ids, read from the BPE part of "tokenizer.json".
class BpeTokenizer {
public:
    class Error : public std::runtime_error {
    public:
        enum class Kind { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };
        static Error fileNotFound(const std::filesystem::path& file);
        static Error invalidJSON(const std::string& detail);
        static Error missingField(const std::string& path);
        static Error unsupportedTokenizerType(const std::string& type);
        Kind kind() const { return kind_; }
        const std::string& payload() const { return payload_; }

    private:
        Error(Kind kind, std::string payload, const std::string& description)
            : std::runtime_error(description), kind_(kind), payload_(std::move(payload)) {}
        Kind kind_;
        std::string payload_;
    };

    static constexpr const char* marker = "\u2581";

    // Reads "tokenizer.json" inside the directory.
    static std::shared_ptr<const BpeTokenizer> load(const std::filesystem::path& directory);

    std::vector<int64_t> encode(const std::string& text, bool addPrefixSpace) const;

    const std::map<std::string, int64_t>& vocab() const { return vocab_; }
    const std::vector<std::pair<std::string, std::string>>& merges() const { return merges_; }
    const std::map<std::string, int64_t>& addedTokens() const { return addedTokens_; }

private:
    struct PairHash {
        size_t operator()(const std::pair<std::string, std::string>& p) const {
            return std::hash<std::string>()(p.first) * 31 + std::hash<std::string>()(p.second);
        }
    };
    int64_t idOf(const std::string& piece) const;

    std::map<std::string, int64_t> vocab_;
    std::vector<std::pair<std::string, std::string>> merges_;
    std::map<std::string, int64_t> addedTokens_;
    std::unordered_map<std::pair<std::string, std::string>, size_t, PairHash> ranks_; // lowest index per pair
};

} // namespace brooksound
