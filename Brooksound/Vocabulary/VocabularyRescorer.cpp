#include "Brooksound/Vocabulary/VocabularyRescorer.hpp"

#include <algorithm>

#include <unicode/uchar.h>

#include "Brooksound/Shared/StringUtils.hpp"
#include "Brooksound/Vocabulary/VocabularyText.hpp"

namespace brooksound {

namespace {
const char* kMarker = "\u2581";

bool startsWithBoundary(const std::string& token) {
    return token.rfind(kMarker, 0) == 0 || (!token.empty() && token[0] == ' ');
}
std::string withoutBoundary(const std::string& token) {
    if (token.rfind(kMarker, 0) == 0) return token.substr(3);
    if (!token.empty() && token[0] == ' ') return token.substr(1);
    return token;
}
} // namespace

std::string rawValue(VocabularyRescorer::CandidateOrigin origin) {
    using O = VocabularyRescorer::CandidateOrigin;
    switch (origin) {
    case O::wordCentric: return "wordCentric";
    case O::termCentricSingleWord: return "termCentricSingleWord";
    case O::termCentricMultiWord: return "termCentricMultiWord";
    case O::spotterRescue: return "spotterRescue";
    }
    return "";
}

std::string rawValue(VocabularyRescorer::LegacyApplicationOutcome outcome) {
    using O = VocabularyRescorer::LegacyApplicationOutcome;
    switch (outcome) {
    case O::applied: return "applied";
    case O::rejectedByComparison: return "rejectedByComparison";
    case O::unavailableEvidence: return "unavailableEvidence";
    case O::supersededByOverlap: return "supersededByOverlap";
    }
    return "";
}

VocabularyRescorer::Config VocabularyRescorer::Config::fromEnvironment(const ContextBiasingConstants::Environment& env) {
    using namespace ContextBiasingConstants;
    Config c;
    c.shortTermCbwTaperPivot = cbwTaperPivotFromEnvironment(env);
    c.shortTermCbwTaperExponent = cbwTaperExponentFromEnvironment(env);
    c.spotterRescueMinSimilarity = spotterMinSimilarityFromEnvironment(env);
    c.spotterRescueMultiWordMinSimilarity = spotterMinSimilarityMultiFromEnvironment(env);
    c.spotterRescueEnabled = spotterRescueEnabledFromEnvironment(env);
    return c;
}

const VocabularyRescorer::Config& VocabularyRescorer::Config::defaultConfig() {
    static const Config config = fromEnvironment(ContextBiasingConstants::processEnvironment());
    return config;
}

VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter_, CustomVocabularyContext vocabulary_,
                                       std::shared_ptr<const CtcTokenizer> tokenizer, Config config_)
    : spotter(std::move(spotter_)), vocabulary(std::move(vocabulary_)), ctcTokenizer(std::move(tokenizer)),
      config(config_) {}

VocabularyRescorer VocabularyRescorer::createBlocking(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                                      Config config,
                                                      const std::optional<std::filesystem::path>& modelDirectory) {
    auto tokenizer = CtcTokenizer::loadBlocking(modelDirectory ? *modelDirectory : CtcTokenizer::defaultModelDirectory());
    return VocabularyRescorer(std::move(spotter), std::move(vocabulary), std::move(tokenizer), config);
}

asio::awaitable<VocabularyRescorer> VocabularyRescorer::create(CtcKeywordSpotter spotter,
                                                               CustomVocabularyContext vocabulary, Config config,
                                                               std::optional<std::filesystem::path> modelDirectory) {
    co_return createBlocking(std::move(spotter), std::move(vocabulary), config, modelDirectory);
}

std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(const std::vector<TokenTiming>& tokens) {
    std::vector<WordTiming> words;
    std::optional<WordTiming> open;
    int64_t firstIndex = 0, lastIndex = 0;
    bool gap = false, skippedSinceLast = false;
    auto close = [&] {
        if (!open) return;
        std::string trimmed = VocabularyText::trimmingWhitespaceAndNewlines(open->word);
        if (!trimmed.empty()) {
            open->word = std::move(trimmed);
            if (!gap) open->tokenRange = IndexRange{firstIndex, lastIndex + 1};
            words.push_back(*open);
        }
        open.reset();
    };
    for (size_t i = 0; i < tokens.size(); ++i) {
        const auto& t = tokens[i];
        if (t.token.empty() || t.token == "<blank>" || t.token == "<pad>") {
            skippedSinceLast = true;
            continue;
        }
        if (startsWithBoundary(t.token) || !open || open->word.empty()) {
            close();
            open = WordTiming{withoutBoundary(t.token), t.startTime, t.endTime, std::nullopt};
            firstIndex = lastIndex = int64_t(i);
            gap = false;
        } else {
            open->word += t.token;
            open->endTime = t.endTime;
            if (skippedSinceLast) gap = true;
            lastIndex = int64_t(i);
        }
        skippedSinceLast = false;
    }
    close();
    return words;
}

std::string VocabularyRescorer::normalizeForMatching(const std::string& text) {
    std::string out;
    bool lastWasSpace = false;
    for (char32_t c : VocabularyText::scalars(VocabularyText::lowercased(text))) {
        if (VocabularyText::isAlphanumeric(c) || c == U'\'' || c == U'-') {
            out += VocabularyText::utf8(c);
            lastWasSpace = false;
        } else if (c == U'\t' || c == U'\n' || c == U' ') {
            if (!out.empty() && !lastWasSpace) {
                out += ' ';
                lastWasSpace = true;
            }
        }
    }
    return VocabularyText::trimmingWhitespaceAndNewlines(out);
}

namespace {

// Plain ASCII without carriage returns: every byte is one character and lowercasing is per byte.
bool isPlainASCII(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; });
}

} // namespace

float VocabularyRescorer::textSimilarity(const std::string& a, const std::string& b) {
    if (isPlainASCII(a) && isPlainASCII(b)) {
        // The rescorer compares every word with every term; this road skips the Unicode machinery.
        const size_t longer = std::max(a.size(), b.size());
        if (longer == 0) return 1.0f;
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        thread_local std::vector<int> previous, current;
        previous.resize(b.size() + 1);
        current.resize(b.size() + 1);
        for (size_t j = 0; j <= b.size(); ++j) previous[j] = int(j);
        for (size_t i = 1; i <= a.size(); ++i) {
            current[0] = int(i);
            const char ai = lower(a[i - 1]);
            for (size_t j = 1; j <= b.size(); ++j) {
                const int substitution = previous[j - 1] + (ai == lower(b[j - 1]) ? 0 : 1);
                current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
            }
            std::swap(previous, current);
        }
        return 1.0f - float(previous[b.size()]) / float(longer);
    }
    const auto ca = VocabularyText::characters(VocabularyText::lowercased(a));
    const auto cb = VocabularyText::characters(VocabularyText::lowercased(b));
    const size_t longer = std::max(ca.size(), cb.size());
    if (longer == 0) return 1.0f;
    const int distance = StringUtils::levenshteinDistanceOfCharacters(ca, cb);
    return 1.0f - float(distance) / float(longer);
}

std::vector<VocabularyRescorer::NormalizedForm> VocabularyRescorer::normalizedForms(const CustomVocabularyTerm& term) const {
    std::vector<std::string> aliases;
    for (const auto& other : vocabulary.terms)
        if (other.textLowercased == term.textLowercased && other.aliases)
            aliases.insert(aliases.end(), other.aliases->begin(), other.aliases->end());
    if (term.aliases) aliases.insert(aliases.end(), term.aliases->begin(), term.aliases->end());

    std::vector<NormalizedForm> forms;
    std::unordered_set<std::string> seen;
    auto add = [&](const std::string& spelling, const std::optional<std::string>& alias) {
        std::string normalized = normalizeForMatching(spelling);
        if (normalized.empty() || !seen.insert(normalized).second) return;
        forms.push_back({normalized, VocabularyText::spaceSeparatedWordCount(normalized), alias});
    };
    add(term.text, std::nullopt);
    for (const auto& alias : aliases) add(alias, alias);
    return forms;
}

std::unordered_set<std::string> VocabularyRescorer::allNormalizedForms() const {
    std::unordered_set<std::string> all;
    auto add = [&](const std::string& spelling) {
        std::string normalized = normalizeForMatching(spelling);
        if (!normalized.empty()) all.insert(std::move(normalized));
    };
    for (const auto& term : vocabulary.terms) {
        add(term.text);
        if (term.aliases)
            for (const auto& alias : *term.aliases) add(alias);
    }
    return all;
}

namespace {
const std::vector<std::string>& stopwordList() {
    static const std::vector<std::string> list{
        "a", "an", "the", "some", "any", "no", "every", "each", "all", "and", "or", "but", "so", "if", "then", "than",
        "as", "in", "on", "at", "to", "for", "of", "with", "by", "from", "up", "down", "out", "about", "into", "over",
        "after", "before", "between", "under", "is", "are", "was", "were", "be", "been", "being", "am", "have", "has",
        "had", "do", "does", "did", "will", "would", "can", "could", "go", "goes", "went", "come", "comes", "came",
        "get", "got", "take", "took", "make", "made", "say", "said", "see", "saw", "know", "knew", "think", "thought",
        "i", "you", "he", "she", "it", "we", "they", "me", "him", "her", "us", "them", "my", "your", "his", "its",
        "our", "their", "this", "that", "these", "those", "who", "what", "which", "where", "when", "how", "why",
        "just", "also", "only", "even", "still", "now", "here", "there", "very", "well", "back", "way", "own", "new",
        "old", "good", "great", "first", "last"};
    return list;
}
} // namespace

const std::unordered_set<std::string>& VocabularyRescorer::stopwords() {
    static const std::unordered_set<std::string> set(stopwordList().begin(), stopwordList().end());
    return set;
}

const std::unordered_set<std::string>& VocabularyRescorer::spanStopwords() {
    static const std::unordered_set<std::string> set = [] {
        const auto& list = stopwordList();
        auto at = [&](const char* w) { return std::find(list.begin(), list.end(), w); };
        std::unordered_set<std::string> s(list.begin(), at("go"));
        s.insert(at("i"), at("just"));
        return s;
    }();
    return set;
}

std::string VocabularyRescorer::adaptCase(const std::string& term, const std::string& firstWord) {
    const auto wordScalars = VocabularyText::scalars(firstWord);
    const auto termCharacters = VocabularyText::characters(term);
    if (wordScalars.empty() || termCharacters.empty()) return term;
    const char32_t w = wordScalars[0];
    const char32_t t = VocabularyText::scalars(termCharacters[0])[0];
    if (u_isupper(static_cast<UChar32>(w)) && u_islower(static_cast<UChar32>(t))) {
        std::string out = VocabularyText::utf8(static_cast<char32_t>(u_toupper(static_cast<UChar32>(t))));
        out += termCharacters[0].substr(VocabularyText::utf8(t).size());
        for (size_t i = 1; i < termCharacters.size(); ++i) out += termCharacters[i];
        return out;
    }
    return term;
}

std::optional<float> VocabularyRescorer::spanThreshold(const std::vector<std::string>& span,
                                                      const CustomVocabularyTerm& term, float base,
                                                      float similarity) const {
    using namespace ContextBiasingConstants;
    if (span.size() == 1) {
        const std::string& word = span[0];
        const int64_t length = VocabularyText::characterCount(word);
        const float ratio = float(length) / float(VocabularyText::characterCount(term.text));
        float threshold = base;
        if (ratio < shortWordLengthRatio && length < 5) {
            threshold = std::max(base, shortWordMinSimilarity);
            if (debugMode && similarity >= base)
                logger.debug("    [LENGTH] '" + word + "' too short (ratio=" + VocabularyText::formatFixed(ratio, 2) +
                             "), raising threshold to " + VocabularyText::formatFixed(threshold, 2));
        }
        if (stopwords().count(word)) {
            if (debugMode)
                logger.debug("    [STOPWORD] '" + word + "' is a stopword, skipping replacement with '" + term.text + "'");
            return std::nullopt;
        }
        return threshold;
    }
    float threshold = std::max(base, 0.55f);
    for (const auto& word : span) {
        if (!spanStopwords().count(word)) continue;
        threshold = std::max(threshold, stopwordSpanMinSimilarity);
        if (debugMode) {
            std::string joined;
            for (const auto& w : span) joined += (joined.empty() ? "" : " ") + w;
            logger.debug("    [STOPWORD] span '" + joined + "' contains stopword, raising threshold to " +
                         VocabularyText::formatFixed(threshold, 2));
        }
        break;
    }
    return threshold;
}

void VocabularyRescorer::logPassHeader(const std::string& title, size_t words, size_t frames, double frameDuration,
                                       float cbw, double marginSeconds, float minSimilarity) const {
    logger.debug("=== VocabularyRescorer (Constrained CTC - " + title + ") ===");
    std::string counts = "Words: " + std::to_string(words) + ", Frames: " + std::to_string(frames);
    if (useBKTree) counts += ", Vocab: " + std::to_string(vocabulary.terms.size());
    logger.debug(counts);
    logger.debug("Frame duration: " + VocabularyText::formatFixed(frameDuration, 4) + "s");
    logger.debug("CBW: " + VocabularyText::shortestDecimal(cbw) + ", Margin: " +
                 VocabularyText::shortestDecimal(marginSeconds) +
                 "s, MinSimilarity: " + VocabularyText::shortestDecimal(minSimilarity));
}

} // namespace brooksound
