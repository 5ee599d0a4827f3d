#include "Brooksound/Vocabulary/CustomVocabulary.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <nlohmann/json.hpp>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Vocabulary/VocabularyText.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace brooksound {

namespace {

std::optional<float> clamped(std::optional<float> value) {
    if (!value) return value;
    return std::clamp(*value, 0.0f, 1.0f);
}

std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "Could not read " + file.string());
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), "Could not read " + file.string());
    return s.str();
}

// Optional members: absent or null is none; any other type fails the whole document.
const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}
std::optional<float> optionalNumber(const json& object, const char* key) {
    const json* v = member(object, key);
    if (!v) return std::nullopt;
    if (!v->is_number()) throw VocabularyDecodingError(std::string("Expected a number for \"") + key + "\"");
    return v->get<float>();
}
std::optional<int64_t> optionalInteger(const json& object, const char* key) {
    const json* v = member(object, key);
    if (!v) return std::nullopt;
    if (!v->is_number_integer()) throw VocabularyDecodingError(std::string("Expected an integer for \"") + key + "\"");
    return v->get<int64_t>();
}
// An optional array whose every element passes `is` (a value of the wrong type fails the document).
template <class T>
std::optional<std::vector<T>> optionalArray(const json& object, const char* key, bool (json::*is)() const noexcept,
                                            const char* elements) {
    const json* v = member(object, key);
    if (!v) return std::nullopt;
    if (!v->is_array()) throw VocabularyDecodingError(std::string("Expected an array for \"") + key + "\"");
    std::vector<T> out;
    for (const auto& e : *v) {
        if (!(e.*is)()) throw VocabularyDecodingError(std::string("Expected ") + elements + " in \"" + key + "\"");
        out.push_back(e.get<T>());
    }
    return out;
}
std::optional<std::vector<std::string>> optionalStrings(const json& object, const char* key) {
    return optionalArray<std::string>(object, key, &json::is_string, "strings");
}
std::optional<std::vector<int64_t>> optionalIntegers(const json& object, const char* key) {
    return optionalArray<int64_t>(object, key, &json::is_number_integer, "integers");
}

std::optional<std::vector<std::string>> sanitizedAliases(const std::optional<std::vector<std::string>>& aliases) {
    if (!aliases) return std::nullopt;
    std::vector<std::string> kept;
    for (const auto& alias : *aliases) {
        auto [clean, warnings] = CustomVocabularyTerm::sanitize(alias);
        if (!clean.empty()) kept.push_back(std::move(clean));
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
    return out;
}

std::string trimmingSpacesAndTabs(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

} // namespace

CustomVocabularyTerm::CustomVocabularyTerm(std::string text_, std::optional<float> weight_,
                                           std::optional<std::vector<std::string>> aliases_,
                                           std::optional<std::vector<int64_t>> tokenIds_,
                                           std::optional<std::vector<int64_t>> ctcTokenIds_,
                                           std::optional<float> minSimilarity_)
    : text(std::move(text_)), weight(weight_), aliases(std::move(aliases_)), tokenIds(std::move(tokenIds_)),
      ctcTokenIds(std::move(ctcTokenIds_)), minSimilarity(clamped(minSimilarity_)),
      textLowercased(VocabularyText::lowercased(text)) {}

std::pair<std::string, std::vector<std::string>> CustomVocabularyTerm::sanitize(const std::string& input) {
    using namespace VocabularyText;
    std::vector<std::string> warnings;
    std::string text = input;
    auto codePoints = scalars(input);
    if (std::any_of(codePoints.begin(), codePoints.end(), isControlOrFormat)) {
        warnings.push_back("contains control characters");
        text.clear();
        for (const auto& character : characters(input)) {
            auto first = scalars(character);
            if (character == " " || (!first.empty() && !isLineBreak(first[0]) && !isWhiteSpace(first[0])))
                text += character;
        }
        codePoints = scalars(text);
    }
    if (foldingDiacritics(text) != text) warnings.push_back("contains diacritics - consider adding ASCII alias");
    if (std::any_of(codePoints.begin(), codePoints.end(), isDecimalDigit)) warnings.push_back("contains numbers");
    if (std::any_of(codePoints.begin(), codePoints.end(), [](char32_t c) {
            return !isLetterOrMark(c) && !isSpaceSeparator(c) && c != U'\t' && c != U'-' && c != U'\'';
        }))
        warnings.push_back("contains unusual characters");
    return {text, warnings};
}

void to_json(json& j, const CustomVocabularyTerm& t) {
    j = json::object();
    j["text"] = t.text;
    if (t.weight) j["weight"] = *t.weight;
    if (t.aliases) j["aliases"] = *t.aliases;
    if (t.tokenIds) j["tokenIds"] = *t.tokenIds;
    if (t.ctcTokenIds) j["ctcTokenIds"] = *t.ctcTokenIds;
    if (t.minSimilarity) j["minSimilarity"] = *t.minSimilarity;
}

void from_json(const json& j, CustomVocabularyTerm& t) {
    if (!j.is_object()) throw VocabularyDecodingError("Expected an object for a term");
    auto text = j.find("text");
    if (text == j.end() || text->is_null()) throw VocabularyDecodingError("Missing key \"text\" in a term");
    if (!text->is_string()) throw VocabularyDecodingError("Expected a string for \"text\"");
    t = CustomVocabularyTerm(text->get<std::string>(), optionalNumber(j, "weight"), optionalStrings(j, "aliases"),
                             optionalIntegers(j, "tokenIds"), optionalIntegers(j, "ctcTokenIds"),
                             optionalNumber(j, "minSimilarity"));
}

void to_json(json& j, const CustomVocabularyConfig& c) {
    j = json::object();
    if (c.alpha) j["alpha"] = *c.alpha;
    j["terms"] = c.terms;
    if (c.minCtcScore) j["minCtcScore"] = *c.minCtcScore;
    if (c.minSimilarity) j["minSimilarity"] = *c.minSimilarity;
    if (c.minCombinedConfidence) j["minCombinedConfidence"] = *c.minCombinedConfidence;
    if (c.minTermLength) j["minTermLength"] = *c.minTermLength;
}

void from_json(const json& j, CustomVocabularyConfig& c) {
    if (!j.is_object()) throw VocabularyDecodingError("Expected an object at the top level");
    auto terms = j.find("terms");
    if (terms == j.end() || terms->is_null()) throw VocabularyDecodingError("Missing key \"terms\"");
    if (!terms->is_array()) throw VocabularyDecodingError("Expected an array for \"terms\"");
    c.alpha = optionalNumber(j, "alpha");
    c.terms.clear();
    for (const auto& t : *terms) c.terms.push_back(t.get<CustomVocabularyTerm>());
    c.minCtcScore = optionalNumber(j, "minCtcScore");
    c.minSimilarity = optionalNumber(j, "minSimilarity");
    c.minCombinedConfidence = optionalNumber(j, "minCombinedConfidence");
    c.minTermLength = optionalInteger(j, "minTermLength");
}

CustomVocabularyContext CustomVocabularyContext::load(const fs::path& file) {
    const std::string bytes = readBytes(file);
    size_t first = bytes.find_first_not_of(" \t\n\r");
    if (first != std::string::npos && bytes[first] == '{') return loadJSON(file);
    return loadText(file);
}

CustomVocabularyContext CustomVocabularyContext::loadJSON(const fs::path& file) {
    const AppLogger logger("CustomVocabulary");
    const CustomVocabularyConfig config = json::parse(readBytes(file)).get<CustomVocabularyConfig>();
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& term : config.terms) {
        auto [text, warnings] = CustomVocabularyTerm::sanitize(term.text);
        if (!warnings.empty()) logger.warning("Term '" + term.text + "': " + joined(warnings, ", "));
        if (text.empty()) {
            logger.warning("Term '" + term.text + "' is empty after sanitization, skipping");
            continue;
        }
        terms.emplace_back(text, term.weight, sanitizedAliases(term.aliases), term.tokenIds, term.ctcTokenIds,
                           term.minSimilarity);
    }
    using namespace ContextBiasingConstants;
    return {std::move(terms), config.alpha.value_or(defaultAlpha), config.minCtcScore.value_or(defaultMinCtcScore),
            config.minSimilarity.value_or(defaultMinSimilarity),
            config.minCombinedConfidence.value_or(defaultMinCombinedConfidence), config.minTermLength.value_or(3)};
}

CustomVocabularyContext CustomVocabularyContext::loadText(const fs::path& file) {
    const std::string content = readBytes(file);
    if (!VocabularyText::isValidUTF8(content))
        throw VocabularyDecodingError("The vocabulary file is not valid UTF-8: " + file.string());
    // Lines end at LF, CR, CR LF, VT, FF, U+0085, U+2028 and U+2029.
    std::vector<std::string> lines{""};
    const auto codePoints = VocabularyText::scalars(content);
    for (size_t i = 0; i < codePoints.size(); ++i) {
        char32_t c = codePoints[i];
        if (VocabularyText::isLineBreak(c)) {
            if (c == U'\r' && i + 1 < codePoints.size() && codePoints[i + 1] == U'\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += VocabularyText::utf8(c);
        }
    }
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& raw : lines) {
        const std::string line = VocabularyText::trimmingWhitespaceAndNewlines(raw);
        if (line.empty() || line[0] == '#') continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            auto [text, warnings] = CustomVocabularyTerm::sanitize(line);
            if (!text.empty()) terms.emplace_back(text, 10.0f);
            continue;
        }
        auto [text, warnings] = CustomVocabularyTerm::sanitize(trimmingSpacesAndTabs(line.substr(0, colon)));
        if (text.empty()) continue;
        std::vector<std::string> aliases;
        std::stringstream rest(line.substr(colon + 1));
        for (std::string alias; std::getline(rest, alias, ',');) {
            alias = trimmingSpacesAndTabs(alias);
            if (!alias.empty()) aliases.push_back(alias);
        }
        // getline drops a final empty field, which would be dropped anyway.
        terms.emplace_back(text, 10.0f, sanitizedAliases(aliases.empty() ? std::nullopt : std::optional(aliases)));
    }
    return {std::move(terms), ContextBiasingConstants::defaultAlpha, ContextBiasingConstants::defaultMinCtcScore,
            ContextBiasingConstants::defaultMinSimilarity, ContextBiasingConstants::defaultMinCombinedConfidence, 3};
}

} // namespace brooksound
