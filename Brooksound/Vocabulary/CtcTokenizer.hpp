#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/Vocabulary/BpeTokenizer.hpp"

namespace brooksound {

// Spells text in the CTC models' token ids; every encoded text normally starts at a word boundary.
class CtcTokenizer {
public:
    class Error : public std::runtime_error {
    public:
        enum class Kind { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };
        static Error tokenizerNotFound(const std::filesystem::path& directory);
        static Error missingFile(const std::string& name, const std::filesystem::path& directory);
        static Error initializationFailed(const std::string& underlyingDescription);
        static Error applicationSupportNotFound();
        Kind kind() const { return kind_; }

    private:
        Error(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
        Kind kind_;
    };

    explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpe) : bpeTokenizer_(std::move(bpe)) {}

    static std::shared_ptr<const CtcTokenizer> loadBlocking(const std::filesystem::path& modelDirectory);
    static asio::awaitable<std::shared_ptr<const CtcTokenizer>> load(std::filesystem::path modelDirectory);
    static asio::awaitable<std::shared_ptr<const CtcTokenizer>> loadDefault();
    // The 110M variant's cache folder, whatever variant the caller uses.
    static std::filesystem::path defaultModelDirectory();

    std::vector<int64_t> encode(const std::string& text) const { return bpeTokenizer_->encode(text, true); }
    std::vector<int64_t> encodeWithoutPrefixSpace(const std::string& text) const {
        return bpeTokenizer_->encode(text, false);
    }
    std::vector<std::vector<int64_t>> encodeVariants(const std::string& text) const;

    const BpeTokenizer& bpeTokenizer() const { return *bpeTokenizer_; }

private:
    std::shared_ptr<const BpeTokenizer> bpeTokenizer_;
};

} // namespace brooksound
