#pragma once
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The polyphonic characters the polyphone model can decide ("POLYPHONIC_CHARS.txt": a character, a tab or
// space, a bopomofo reading per line) and the sorted label list that matches the model's classes.
namespace brooksound {

struct MandarinPolyphoneCatalog {
    class LoadError : public std::exception {
    public:
        static LoadError malformed(const std::string& detail) { return LoadError(detail); }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        explicit LoadError(const std::string& detail) : description_("POLYPHONIC_CHARS.txt parse error: " + detail) {}
        std::string description_;
    };

    std::vector<std::string> chars;   // in order of first appearance
    std::vector<std::string> labels;  // ascending by scalar values
    std::unordered_map<std::string, std::vector<int>> candidatesByChar;
    std::unordered_map<std::string, int> charIndex;

    static MandarinPolyphoneCatalog parse(std::string_view text);
    // Read and UTF-8 errors are the file system's error or std::runtime_error.
    static MandarinPolyphoneCatalog load(const std::filesystem::path& file);

    const std::vector<int>* candidates(const std::string& character) const;
    std::optional<std::string> label(int index) const;
    std::optional<std::string> numberedLabel(int index) const;
    // A trailing tone mark (ˊ ˇ ˋ ˙) as the digit 2-5; an unmarked syllable gets 1.
    static std::string bopomofoToneDigit(std::string_view text);
};

} // namespace brooksound
