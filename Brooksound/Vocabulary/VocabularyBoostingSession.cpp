#include "Brooksound/Vocabulary/VocabularyBoostingSession.hpp"

#include <algorithm>
#include <set>

#include "Brooksound/Vocabulary/CtcTokenizer.hpp"
#include "Brooksound/Vocabulary/VocabularyText.hpp"

namespace brooksound {

VocabularyRescorer::Config VocabularyBoostingSession::rescorerConfigFromEnvironment(
    const ContextBiasingConstants::Environment& env) {
    using namespace ContextBiasingConstants;
    VocabularyRescorer::Config c;
    c.shortTermCbwTaperPivot = cbwTaperPivotFromEnvironment(env);
    c.shortTermCbwTaperExponent = cbwTaperExponentFromEnvironment(env);
    c.spotterRescueMinSimilarity = 0.3f;
    c.spotterRescueMultiWordMinSimilarity = 0.5f;
    c.spotterRescueEnabled = spotterRescueEnabledFromEnvironment(env);
    return c;
}

const VocabularyRescorer::Config& VocabularyBoostingSession::defaultRescorerConfig() {
    static const VocabularyRescorer::Config config =
        rescorerConfigFromEnvironment(ContextBiasingConstants::processEnvironment());
    return config;
}

VocabularyBoostingSession VocabularyBoostingSession::createBlocking(
    const CustomVocabularyContext& given, const CtcModels& ctcModels,
    const std::optional<VocabularyRescorer::Config>& rescorerConfig) {
    const AppLogger logger("VocabBoosting");
    const auto modelDirectory = CtcModels::defaultCacheDirectory(ctcModels.variant);
    const bool allTokenized = std::all_of(given.terms.begin(), given.terms.end(), [](const CustomVocabularyTerm& t) {
        return t.ctcTokenIds && !t.ctcTokenIds->empty();
    });
    std::vector<CustomVocabularyTerm> terms;
    if (allTokenized) {
        terms = given.terms;
    } else {
        auto tokenizer = CtcTokenizer::loadBlocking(modelDirectory);
        std::vector<std::string> dropped;
        int64_t encoded = 0;
        for (const auto& term : given.terms) {
            if (term.ctcTokenIds && !term.ctcTokenIds->empty()) {
                terms.push_back(term);
                continue;
            }
            auto ids = tokenizer->encode(term.text);
            if (ids.empty()) {
                dropped.push_back(term.text);
                continue;
            }
            ++encoded;
            terms.emplace_back(term.text, term.weight, term.aliases, term.tokenIds, std::move(ids), term.minSimilarity);
        }
        logger.info("Tokenized " + std::to_string(encoded) + " vocabulary term(s) with the CTC tokenizer");
        for (const auto& text : dropped) logger.warning("Vocabulary term '" + text + "' produced no CTC tokens; dropped");
    }
    if (terms.empty()) logger.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");
    const auto sizeConfig = ContextBiasingConstants::vocabSizeConfig(int64_t(terms.size()));
    CustomVocabularyContext vocabulary(std::move(terms), given.alpha, given.minCtcScore, given.minSimilarity,
                                       given.minCombinedConfidence, given.minTermLength);
    CtcKeywordSpotter spotter(ctcModels, int64_t(ctcModels.vocabulary.size()));
    auto rescorer = VocabularyRescorer::createBlocking(spotter, vocabulary,
                                                       rescorerConfig.value_or(VocabularyRescorer::Config::defaultConfig()),
                                                       modelDirectory);
    return {logger, std::move(vocabulary), std::move(spotter), std::move(rescorer), sizeConfig};
}

asio::awaitable<VocabularyBoostingSession> VocabularyBoostingSession::create(
    CustomVocabularyContext vocabulary, CtcModels ctcModels, std::optional<VocabularyRescorer::Config> rescorerConfig) {
    co_return createBlocking(vocabulary, ctcModels, rescorerConfig);
}

std::optional<VocabularyRescorer::RescoreOutput> VocabularyBoostingSession::rescoreBlocking(
    const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
    const std::vector<float>& audioSamples) const {
    if (tokenTimings.empty() || audioSamples.empty()) return std::nullopt;
    SpotKeywordsResult spotted;
    try {
        spotted = spotter.spotKeywordsBlocking(audioSamples, vocabulary);
    } catch (const std::exception& e) {
        logger.warning(std::string("Vocabulary rescoring failed: ") + e.what());
        return std::nullopt;
    }
    if (spotted.logProbs.empty()) {
        logger.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }
    const float minSimilarity = std::max(vocabulary.minSimilarity, vocabSizeConfig.minSimilarity);
    auto output = rescorer.rescore(transcript, tokenTimings, spotted.logProbs, spotted.frameDuration,
                                   vocabSizeConfig.cbw, 0.5, minSimilarity);
    std::stable_sort(spotted.detections.begin(), spotted.detections.end(),
                     [](const KeywordDetection& a, const KeywordDetection& b) { return a.startTime < b.startTime; });
    std::vector<std::string> detected;
    std::set<std::string> seen;
    for (const auto& d : spotted.detections)
        if (seen.insert(VocabularyText::lowercased(d.term.text)).second) detected.push_back(d.term.text);
    if (output.wasModified) {
        logger.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) + " replacement(s)");
        // The replaced words are dictated text: only in debug output.
        if (rescorer.debugMode)
            for (const auto& r : output.replacements)
                if (r.shouldReplace)
                    logger.debug("  '" + r.originalWord + "' \u2192 '" + r.replacementWord.value_or("") + "'");
        output.detectedTerms = std::move(detected);
        return output;
    }
    if (!detected.empty()) return VocabularyRescorer::RescoreOutput{transcript, output.replacements, false, detected};
    return std::nullopt;
}

asio::awaitable<std::optional<VocabularyRescorer::RescoreOutput>> VocabularyBoostingSession::rescore(
    std::string transcript, std::vector<TokenTiming> tokenTimings, std::vector<float> audioSamples) const {
    co_return rescoreBlocking(transcript, tokenTimings, audioSamples);
}

} // namespace brooksound
