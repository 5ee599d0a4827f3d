#pragma once
#include <string>
#include <string_view>

namespace quillmere {

// A language code as the recognizers and profiles carry it.
class TranscriptionLanguage {
public:
    // Trims white space and lower-cases; nothing more.
    explicit TranscriptionLanguage(std::string_view text);

    const std::string& rawValue() const { return rawValue_; }
    // "Auto", the English name of a known code, else the code upper-cased ("PT-BR").
    std::string displayName() const;

    friend bool operator==(const TranscriptionLanguage&, const TranscriptionLanguage&) = default;

private:
    std::string rawValue_;
};

} // namespace quillmere
