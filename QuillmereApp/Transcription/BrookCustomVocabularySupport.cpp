#include "QuillmereApp/Transcription/BrookCustomVocabularySupport.hpp"

#include <algorithm>
#include <set>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>

#include "Brooksound/Vocabulary/ContextBiasingConstants.hpp"
#include "Brooksound/Vocabulary/CtcKeywordSpotter.hpp"
#include "Platform/Text/ICUString.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Transcription/BlockingCall.hpp"

namespace quillmere {

using brooksound::ASRResult;
using brooksound::CtcModels;
using brooksound::CtcModelVariant;
using brooksound::CtcTokenizer;
using brooksound::CustomVocabularyContext;
using brooksound::CustomVocabularyTerm;
using brooksound::VocabularyRescorer;

namespace {

constexpr CtcModelVariant kVariant = CtcModelVariant::ctc110m;
constexpr float kContextBiasingWeight = 4.5f;
constexpr double kMarginSeconds = 0.5;

// The blank is the entry after the last vocabulary piece.
brooksound::CtcKeywordSpotter spotterFor(const CtcModels& models) {
    return brooksound::CtcKeywordSpotter(models, int64_t(models.vocabulary.size()));
}

} // namespace

const std::shared_ptr<BrookCustomVocabularySupport>& BrookCustomVocabularySupport::shared() {
    static const auto instance = std::make_shared<BrookCustomVocabularySupport>();
    return instance;
}

asio::awaitable<ASRResult> BrookCustomVocabularySupport::applyVocabulary(ASRResult result,
                                                                         std::vector<CustomVocabularyEntry> entries,
                                                                         std::vector<float> samples) {
    auto held = std::make_shared<std::vector<float>>(std::move(samples));
    SampleProvider provider = [held] { return std::move(*held); };
    co_return co_await applyVocabulary(std::move(result), std::move(entries), std::move(provider));
}

asio::awaitable<ASRResult> BrookCustomVocabularySupport::applyVocabulary(ASRResult result,
                                                                         std::vector<CustomVocabularyEntry> entries,
                                                                         SampleProvider provider) {
    if (entries.empty() || !result.tokenTimings || result.tokenTimings->empty()) co_return result;
    auto apply = [this, result = std::move(result), entries = std::move(entries),
                  provider = std::move(provider)]() mutable -> asio::awaitable<ASRResult> {
        return applyOnActor(std::move(result), std::move(entries), std::move(provider));
    };
    co_return co_await isolated(apply);
}

asio::awaitable<ASRResult> BrookCustomVocabularySupport::applyOnActor(ASRResult result,
                                                                      std::vector<CustomVocabularyEntry> entries,
                                                                      SampleProvider provider) {
    CustomVocabularyContext context = co_await makeVocabularyContext(entries);
    if (context.terms.empty()) co_return result;
    CtcModels models = co_await loadCtcModelsOnActor();
    const std::string signature = customVocabularyText(entries);
    auto rescorer = co_await rescorerOnActor(context, signature);

    // Reading the audio, spotting and rescoring keep a thread busy, not the actor.
    auto work = [models, rescorer, context, provider = std::move(provider), text = result.text,
                 timings = *result.tokenTimings](std::stop_token) -> std::optional<ASRResult> {
        const std::vector<float> samples = provider();
        const auto spot = spotterFor(models).spotKeywordsBlocking(samples, context, std::nullopt);
        if (spot.logProbs.empty()) return std::nullopt;
        const auto output = rescorer->rescore(text, timings, spot.logProbs, spot.frameDuration, kContextBiasingWeight,
                                              kMarginSeconds, minimumSimilarity(context));
        if (!output.wasModified) return std::nullopt;
        std::set<std::string> detected;
        for (const auto& detection : spot.detections) detected.insert(detection.term.text);
        std::vector<std::string> applied;
        for (const auto& replacement : output.replacements) {
            if (replacement.shouldReplace && replacement.replacementWord) applied.push_back(*replacement.replacementWord);
        }
        ASRResult corrected;
        corrected.text = output.text;
        if (!detected.empty()) corrected.ctcDetectedTerms = std::vector<std::string>(detected.begin(), detected.end());
        if (!applied.empty()) corrected.ctcAppliedTerms = std::move(applied);
        return corrected;
    };
    auto corrected = co_await awaitBlockingCall(work);
    if (!corrected) co_return result;
    co_return result.replacingText(std::move(corrected->text), std::move(corrected->ctcDetectedTerms),
                                   std::move(corrected->ctcAppliedTerms));
}

asio::awaitable<CustomVocabularyContext> BrookCustomVocabularySupport::makeVocabularyContext(
    std::vector<CustomVocabularyEntry> entries) {
    auto tokenizer = co_await loadTokenizer();
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& entry : entries) {
        std::string text = quill::trimmingWhitespaceAndNewlines(entry.text);
        if (text.empty()) continue;
        std::vector<int64_t> ids = tokenizer->encode(text);
        if (ids.empty()) continue;
        std::optional<std::vector<std::string>> aliases;
        if (!entry.aliases.empty()) aliases = entry.aliases;
        terms.emplace_back(std::move(text), std::nullopt, std::move(aliases), std::nullopt, std::move(ids));
    }
    co_return CustomVocabularyContext(std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, 3);
}

asio::awaitable<std::shared_ptr<const CtcTokenizer>> BrookCustomVocabularySupport::loadTokenizer() {
    auto load = [this]() -> asio::awaitable<std::shared_ptr<const CtcTokenizer>> { return loadTokenizerOnActor(); };
    co_return co_await isolated(load);
}

asio::awaitable<std::shared_ptr<const CtcTokenizer>> BrookCustomVocabularySupport::loadTokenizerOnActor() {
    if (tokenizer_) co_return tokenizer_;
    co_await CtcModels::download(std::nullopt, kVariant, false);
    auto tokenizer = co_await CtcTokenizer::load(CtcModels::defaultCacheDirectory(kVariant));
    tokenizer_ = tokenizer;
    co_return tokenizer;
}

asio::awaitable<CtcModels> BrookCustomVocabularySupport::loadCtcModels() {
    auto load = [this]() -> asio::awaitable<CtcModels> { return loadCtcModelsOnActor(); };
    co_return co_await isolated(load);
}

asio::awaitable<CtcModels> BrookCustomVocabularySupport::loadCtcModelsOnActor() {
    if (ctcModels_) co_return *ctcModels_;
    // A later load replaces one another call stored meanwhile; both are equal.
    CtcModels models = co_await CtcModels::downloadAndLoad(std::nullopt, kVariant);
    ctcModels_ = models;
    co_return models;
}

asio::awaitable<std::shared_ptr<const VocabularyRescorer>> BrookCustomVocabularySupport::rescorer(
    CustomVocabularyContext context, std::string signature) {
    auto find = [this, context = std::move(context),
                 signature = std::move(signature)]() mutable -> asio::awaitable<std::shared_ptr<const VocabularyRescorer>> {
        return rescorerOnActor(std::move(context), std::move(signature));
    };
    co_return co_await isolated(find);
}

asio::awaitable<std::shared_ptr<const VocabularyRescorer>> BrookCustomVocabularySupport::rescorerOnActor(
    CustomVocabularyContext context, std::string signature) {
    if (auto it = rescorersBySignature_.find(signature); it != rescorersBySignature_.end()) {
        auto cached = it->second;
        touchSignature(signature);
        co_return cached;
    }
    CtcModels models = co_await loadCtcModelsOnActor();
    const auto config = rescorerConfig(context.terms);
    const auto directory = CtcModels::defaultCacheDirectory(models.variant);
    VocabularyRescorer made = co_await VocabularyRescorer::create(spotterFor(models), std::move(context), config, directory);
    auto created = std::make_shared<const VocabularyRescorer>(std::move(made));
    rescorersBySignature_[signature] = created;
    rescorerSignatureOrder_.push_back(signature);
    evictRescorers();
    co_return created;
}

void BrookCustomVocabularySupport::touchSignature(const std::string& signature) {
    std::erase(rescorerSignatureOrder_, signature);
    rescorerSignatureOrder_.push_back(signature);
}

void BrookCustomVocabularySupport::evictRescorers() {
    while (rescorerSignatureOrder_.size() > maxCachedRescorerCount) {
        rescorersBySignature_.erase(rescorerSignatureOrder_.front());
        rescorerSignatureOrder_.erase(rescorerSignatureOrder_.begin());
    }
}

VocabularyRescorer::Config BrookCustomVocabularySupport::rescorerConfig(const std::vector<CustomVocabularyTerm>& terms) {
    const auto& defaults = VocabularyRescorer::Config::defaultConfig();
    const bool allShort = std::all_of(terms.begin(), terms.end(), isShortVocabularyTerm);
    if (terms.empty() || terms.size() > 16 || !allShort) return defaults;
    VocabularyRescorer::Config config;
    config.useAdaptiveThresholds = true;
    config.referenceTokenCount = 3;
    config.shortTermCbwTaperPivot = 5;
    config.shortTermCbwTaperExponent = defaults.shortTermCbwTaperExponent;
    config.spotterRescueMinSimilarity = 0.3f;
    config.spotterRescueMultiWordMinSimilarity = 0.5f;
    config.spotterRescueEnabled = false;
    return config;
}

bool BrookCustomVocabularySupport::isShortVocabularyTerm(const CustomVocabularyTerm& term) {
    if (term.ctcTokenIds && term.ctcTokenIds->size() < 5) return true;
    // Counted per user-perceived character, judged by its first scalar (per scalar without ICU's iterator).
    const icu::UnicodeString text = quill::toUnicode(term.text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) characters.reset();
    if (characters) characters->setText(text);
    size_t count = 0;
    int32_t i = characters ? characters->first() : 0;
    while (i != icu::BreakIterator::DONE && i < text.length()) {
        const UChar32 c = text.char32At(i);
        if (!u_isUWhiteSpace(c) && !u_ispunct(c)) ++count;
        i = characters ? characters->next() : text.moveIndex32(i, 1);
    }
    return count <= 5;
}

float BrookCustomVocabularySupport::minimumSimilarity(const CustomVocabularyContext& context) {
    const float bySize = brooksound::ContextBiasingConstants::vocabSizeConfig(int64_t(context.terms.size())).minSimilarity;
    return std::max(context.minSimilarity, bySize);
}

asio::awaitable<std::vector<std::string>> BrookCustomVocabularySupport::cachedSignatures() {
    co_return co_await isolated([this] { return rescorerSignatureOrder_; });
}

asio::awaitable<bool> BrookCustomVocabularySupport::hasLoadedCtcModels() {
    co_return co_await isolated([this] { return ctcModels_.has_value(); });
}

asio::awaitable<bool> BrookCustomVocabularySupport::hasLoadedTokenizer() {
    co_return co_await isolated([this] { return tokenizer_ != nullptr; });
}

} // namespace quillmere
