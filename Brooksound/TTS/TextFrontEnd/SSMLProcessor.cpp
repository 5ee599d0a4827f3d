#include "Brooksound/TTS/TextFrontEnd/SSMLProcessor.hpp"

#include <algorithm>

#include "Brooksound/TTS/Shared/TtsText.hpp"
#include "Brooksound/TTS/TextFrontEnd/SSMLTagParser.hpp"
#include "Brooksound/TTS/TextFrontEnd/SayAsInterpreter.hpp"

namespace brooksound {

using namespace brooksound::tts;

namespace {

bool isWordCharacter(const std::string& character) {
    const auto list = scalars(character);
    if (list.empty()) return false;
    const char32_t first = list.front();
    if (isAlphabetic(first) || hasNumericType(first)) return true;
    if (list.size() == 1 &&
        (first == 0x27 || first == 0x2BC || first == 0x201B || first == 0x2035 || first == 0x2032))
        return true;
    return std::any_of(list.begin(), list.end(), isEmoji);
}

struct Replacement {
    std::size_t start, end;  // the element in the input
    std::string text;        // what replaces it
    std::optional<TtsPhoneticOverride> override;
};

} // namespace

int SSMLProcessor::countWords(const std::string& text) {
    int count = 0;
    bool inWord = false;
    for (const auto& c : characters(text)) {
        if (isWordCharacter(c)) {
            inWord = true;
        } else if (inWord) {
            ++count;
            inWord = false;
        }
    }
    return count;
}

SSMLProcessingResult SSMLProcessor::process(const std::string& text) {
    if (text.find('<') == std::string::npos) return {text, {}};
    std::vector<Replacement> replacements;
    for (const auto& tag : SSMLTagParser::parse(text)) {  // last element first
        Replacement r{tag.start, tag.end, {}, std::nullopt};
        if (const auto* phoneme = std::get_if<SSMLParsedTag::Phoneme>(&tag.type)) {
            r.text = phoneme->content;
            TtsPhoneticOverride o;
            const std::string trimmed = trimmingHorizontalWhitespace(phoneme->ph);
            if (trimmed.find(' ') != std::string::npos) {
                o.tokens = splitDroppingEmpty(trimmed, ' ');
            } else {
                o.tokens = {trimmed};
            }
            for (char32_t s : scalars(phoneme->ph)) o.scalarTokens.push_back(utf8(s));
            o.raw = phoneme->ph;
            o.word = trimmingHorizontalWhitespace(phoneme->content);
            r.override = std::move(o);
        } else if (const auto* sub = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
            r.text = sub->alias;
        } else if (const auto* sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type)) {
            r.text = SayAsInterpreter::interpret(sayAs->content, sayAs->interpretAs, sayAs->format);
        }
        replacements.push_back(std::move(r));
    }

    // Replacing from the last element keeps the earlier ranges valid.
    std::string working = text;
    for (const auto& r : replacements) working.replace(r.start, r.end - r.start, r.text);

    // A phoneme element's index counts the words of the returned text in front of it, so every earlier element
    // counts as its replacement; its start in the returned text is shifted by what those replacements changed.
    std::vector<TtsPhoneticOverride> overrides;
    for (const auto& r : replacements) {
        if (!r.override) continue;
        std::ptrdiff_t shift = 0;
        for (const auto& earlier : replacements)
            if (earlier.start < r.start)
                shift += std::ptrdiff_t(earlier.text.size()) - std::ptrdiff_t(earlier.end - earlier.start);
        const std::size_t startInResult = std::size_t(std::ptrdiff_t(r.start) + shift);
        TtsPhoneticOverride o = *r.override;
        o.wordIndex = countWords(working.substr(0, startInResult));
        overrides.push_back(std::move(o));
    }
    std::stable_sort(overrides.begin(), overrides.end(),
                     [](const auto& a, const auto& b) { return a.wordIndex < b.wordIndex; });
    return {working, overrides};
}

} // namespace brooksound
