#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The string rules every synthesis front end shares, decided once (UTF-8 text, ICU underneath):
// - a character is an extended grapheme cluster;
// - letters are the scalars of the general categories L and M;
// - "whitespace and newlines" is category Z, tab and U+000A-U+000D and U+0085; "horizontal white space" is
//   category Zs and tab only;
// - case mapping is Unicode's full mapping, independent of the user's locale;
// - maps keyed "under canonical equivalence" keep NFC keys and are looked up with NFC text (`nfc`).
namespace brooksound::tts {

// Scalars of UTF-8 text (a malformed sequence reads as U+FFFD).
std::vector<char32_t> scalars(std::string_view text);
// Grapheme clusters as written (not normalized), in order.
std::vector<std::string> characters(std::string_view text);
std::string utf8(char32_t scalar);
std::string utf8(const std::vector<char32_t>& scalars);
std::size_t scalarCount(std::string_view text);
// The first scalar of a text (U+FFFD for an empty or malformed start).
char32_t firstScalar(std::string_view text);

bool isLetter(char32_t scalar);                // categories L and M
bool isAlphabetic(char32_t scalar);            // the Alphabetic property
bool hasNumericType(char32_t scalar);          // any Unicode numeric type
bool isEmoji(char32_t scalar);                 // the Emoji property
bool isWhitespaceOrNewline(char32_t scalar);   // Z, tab, U+000A-U+000D, U+0085
bool isHorizontalWhitespace(char32_t scalar);  // Zs and tab
bool isASCIIDigit(char32_t scalar);
bool isDecimalDigit(char32_t scalar);         // numeric type Decimal (full-width digits too)

std::string trimmingWhitespaceAndNewlines(std::string_view text);
std::string trimmingHorizontalWhitespace(std::string_view text);

std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
std::string nfkc(std::string_view text);
// True when both texts are canonically equivalent.
bool canonicallyEqual(std::string_view a, std::string_view b);

// The pieces between separator bytes, empty pieces dropped; and the reverse.
std::vector<std::string> splitDroppingEmpty(std::string_view text, char separator);
std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

// An optional sign and ASCII digits only, within the signed 64-bit range.
std::optional<std::int64_t> parseInteger(std::string_view text);

// A compiled ICU regular expression over UTF-8 text. Offsets in matches are byte offsets of the text.
// Immutable after construction and safe to use from several threads at once.
class TtsRegex {
public:
    struct Options {
        bool caseInsensitive = false;
        bool multiline = false;  // "^" and "$" at every line start and end
    };
    struct Match {
        // Byte range of each group (group 0 is the whole match); absent for a group that did not take part.
        std::vector<std::optional<std::pair<std::size_t, std::size_t>>> ranges;
        std::size_t start() const { return ranges[0]->first; }
        std::size_t end() const { return ranges[0]->second; }
        // The group's text, empty when it did not take part.
        std::string group(std::string_view text, std::size_t index) const;
    };

    // Throws std::invalid_argument for a pattern ICU rejects.
    explicit TtsRegex(std::string_view pattern, Options options);
    explicit TtsRegex(std::string_view pattern) : TtsRegex(pattern, Options{}) {}
    ~TtsRegex();
    TtsRegex(const TtsRegex&) = delete;
    TtsRegex& operator=(const TtsRegex&) = delete;

    // Every non-overlapping match, left to right.
    std::vector<Match> matches(std::string_view text) const;
    std::optional<Match> firstMatch(std::string_view text) const;

    // Finds all matches at once, then from the last to the first hands the groups (each as text, empty when
    // absent) to the handler; a returned text replaces the whole match, nothing leaves it.
    using Handler = std::function<std::optional<std::string>(const std::vector<std::string>& groups)>;
    std::string replacingMatches(std::string_view text, const Handler& handler) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

} // namespace brooksound::tts
