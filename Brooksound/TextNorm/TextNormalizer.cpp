#include "Brooksound/TextNorm/TextNormalizer.hpp"

#include <set>
#include <string_view>
#include <vector>

#include "Platform/Text/TextFolding.hpp"
#include "textnorm.h"

namespace brooksound {
namespace {

// Takes ownership of a library result: its text, or nothing for a null result.
std::optional<std::string> take(char* result) {
    if (!result) return std::nullopt;
    std::string text(result);
    textnorm_string_free(result);
    return text;
}

bool isSpokenPunctuation(std::string_view word) {
    static const std::set<std::string, std::less<>> words{"period", "dash", "colon", "pipe", "slash",
                                                          "dot",    "plus", "hash",  "percent"};
    return words.contains(quill::lowercasedInCurrentLocale(word));
}

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    return out;
}

// Private Use Area code points in order, skipping those the text already holds: a user's own U+E000
// must not be mistaken for a placeholder and replaced by a word afterwards.
class Placeholders {
public:
    explicit Placeholders(const std::string& text) {
        for (std::size_t i = 0; i < text.size();) {
            const auto b = static_cast<unsigned char>(text[i]);
            const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            if (n >= 3 && i + n <= text.size()) {
                char32_t c = b & (n == 3 ? 0x0F : 0x07);
                for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
                used_.insert(c);
            }
            i += n;
        }
    }

    std::optional<std::string> next() {
        while (next_ <= 0x10FFFD) {
            const char32_t c = next_;
            next_ = c == 0xF8FF ? 0xF0000 : c == 0xFFFFD ? 0x100000 : c + 1;
            if (!used_.contains(c)) return utf8(c);
        }
        return std::nullopt;
    }

private:
    std::set<char32_t> used_;
    char32_t next_ = 0xE000;
};

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool protects(std::optional<quill::LexicalClass> cls) {
    using C = quill::LexicalClass;
    return cls && (*cls == C::noun || *cls == C::verb || *cls == C::adjective || *cls == C::adverb);
}

} // namespace

TextNormalizer::TextNormalizer()
    : TextNormalizer([](const std::string& text) -> WordClassAt {
          auto tagger = std::make_shared<quill::LexicalTagger>(text);
          return [tagger](std::size_t offset) { return tagger->lexicalClass(offset); };
      }) {}

TextNormalizer::TextNormalizer(TaggerFactory tagger) : tagger_(std::move(tagger)) {}

TextNormalizer& TextNormalizer::shared() {
    static TextNormalizer* instance = new TextNormalizer();
    return *instance;
}

std::string TextNormalizer::inverseNormalize(const std::string& text) const {
    return take(itn_normalize(text.c_str())).value_or(text);
}

std::string TextNormalizer::normalize(const std::string& text) const {
    return take(tn_normalize(text.c_str())).value_or(text);
}

std::string TextNormalizer::normalizeSentence(const std::string& text) const {
    return take(tn_normalize_sentence(text.c_str())).value_or(text);
}

std::string TextNormalizer::inverseNormalizeSentence(const std::string& text) const {
    return protectedSentence(text, 0).value_or(text);
}

std::string TextNormalizer::inverseNormalizeSentenceWithMaxSpan(const std::string& text, std::int64_t maxSpan) const {
    return protectedSentence(text, static_cast<std::uint32_t>(maxSpan)).value_or(text);
}

std::optional<std::string> TextNormalizer::protectedSentence(const std::string& text, std::uint32_t maxSpan) const {
    auto guarded = protectSpokenPunctuation(text);
    // 0 is the library's own default window.
    auto result = take(maxSpan == 0 ? itn_normalize_sentence(guarded.text.c_str())
                                    : itn_normalize_sentence_with_options(guarded.text.c_str(), false, maxSpan, false));
    if (!result) return std::nullopt;
    for (const auto& [placeholder, word] : guarded.placeholders) replaceAll(*result, placeholder, word);
    return result;
}

ASRResult TextNormalizer::inverseNormalizeResult(const ASRResult& result) const {
    auto text = protectedSentence(result.text, 0);
    if (!text || *text == result.text) return result;
    return result.replacingText(std::move(*text), result.ctcDetectedTerms, result.ctcAppliedTerms);
}

void TextNormalizer::addRule(const std::string& spoken, const std::string& written) const {
    // The library looks up trimmed texts, so an untrimmed key could never match.
    textnorm_custom_rule_add(quill::trimmingWhitespaceAndNewlines(spoken).c_str(), written.c_str());
}

bool TextNormalizer::removeRule(const std::string& spoken) const {
    return textnorm_custom_rule_remove(quill::trimmingWhitespaceAndNewlines(spoken).c_str());
}

void TextNormalizer::clearRules() const { textnorm_custom_rules_clear(); }

std::int64_t TextNormalizer::ruleCount() const { return static_cast<std::int64_t>(textnorm_custom_rules_count()); }

std::optional<std::string> TextNormalizer::version() const {
    const char* v = textnorm_version();
    if (!v) return std::nullopt;
    return std::string(v);
}

TextNormalizer::ProtectedText TextNormalizer::protectSpokenPunctuation(const std::string& text) const {
    struct Piece {
        std::string_view text;
        std::size_t offset;
    };
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t end = std::min(text.find(' ', i), text.size());
        if (end > i) pieces.push_back({std::string_view(text).substr(i, end - i), i});
        i = end + 1;
    }
    bool any = false;
    for (const auto& p : pieces) any = any || isSpokenPunctuation(p.text);
    if (!any) return {text, {}};

    const auto classAt = tagger_(text);
    Placeholders placeholders(text);
    ProtectedText out;
    for (const auto& p : pieces) {
        if (!out.text.empty()) out.text.push_back(' ');
        // Asked at the piece's own position: the first occurrence of its text may lie inside another
        // word ("dot" in "dotted").
        if (isSpokenPunctuation(p.text) && pieces.size() > 1 && protects(classAt(p.offset))) {
            if (auto placeholder = placeholders.next()) {
                out.placeholders.emplace(*placeholder, std::string(p.text));
                out.text += *placeholder;
                continue;
            }
        }
        out.text.append(p.text);
    }
    return out;
}

} // namespace brooksound
