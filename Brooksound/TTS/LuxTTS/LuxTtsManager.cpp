#include "Brooksound/TTS/LuxTTS/LuxTtsManager.hpp"

#include <cmath>
#include <cstdio>

#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "Brooksound/TTS/LuxTTS/LuxTtsContinuation.hpp"
#include "Platform/Concurrency.hpp"

namespace brooksound {

namespace fs = std::filesystem;
namespace K = LuxTtsConstants;
namespace C = LuxTtsContinuation;

namespace {

struct SpanPass {
    LuxTtsSynthesisResult result;
    C::SpeechRuns speech;
    std::int64_t redraws = 0;
    std::int64_t residualPauses = 0;
};

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

std::string LuxTtsManager::defaultVariant() { return ModelNames::LuxTts::variantFromEnvironment().value_or("gpu"); }

LuxTtsManager::LuxTtsManager(std::optional<fs::path> directory, std::string variant,
                             std::optional<quill::ml::MLComputeUnits> computeUnitsOverride)
    : directory_(std::move(directory)), variant_(std::move(variant)), computeUnitsOverride_(computeUnitsOverride) {}

asio::awaitable<std::shared_ptr<LuxTtsManager>> LuxTtsManager::create(
    std::optional<fs::path> directory, std::string variant, std::optional<quill::ml::MLComputeUnits> units) {
    auto manager = std::make_shared<LuxTtsManager>(std::move(directory), std::move(variant), units);
    co_await manager->initialize();
    co_return manager;
}

asio::awaitable<bool> LuxTtsManager::isInitialized() {
    co_return co_await isolated([this] { return synthesizer_ != nullptr; });
}

void LuxTtsManager::setPredictionObserver(std::function<void(std::string_view, double)> observer) {
    observer_ = std::move(observer);
    if (synthesizer_) {
        auto replaced = std::make_shared<LuxTtsSynthesizer>(*synthesizer_);
        replaced->onPrediction = observer_;
        synthesizer_ = replaced;
    }
}

asio::awaitable<void> LuxTtsManager::initialize(ProgressHandler progress) {
    auto body = [this, &progress]() -> asio::awaitable<void> {
        if (synthesizer_) co_return;
        auto store = std::make_shared<LuxTtsModelStore>(directory_, variant_, computeUnitsOverride_);
        co_await store->loadIfNeeded(progress);
        store_ = store;
        auto synthesizer = std::make_shared<LuxTtsSynthesizer>(store);
        synthesizer->onPrediction = observer_;
        synthesizer_ = synthesizer;
        logger_.info("LuxTTS ready (variant: " + variant_ + ")");
    };
    co_await isolated(body);
}

asio::awaitable<void> LuxTtsManager::cleanup() {
    auto body = [this]() -> asio::awaitable<void> {
        if (auto store = store_) co_await store->unload();
        store_.reset();
        synthesizer_.reset();
    };
    co_await isolated(body);
}

std::shared_ptr<const LuxTtsG2p> LuxTtsManager::loadG2pOnActor() {
    if (!g2p_) g2p_ = std::make_shared<const LuxTtsG2p>();
    return g2p_;
}

asio::awaitable<std::shared_ptr<const LuxTtsG2p>> LuxTtsManager::loadG2p() {
    co_return co_await isolated([this] { return loadG2pOnActor(); });
}

asio::awaitable<LuxTtsSynthesisResult> LuxTtsManager::synthesize(std::string text, fs::path promptAudio,
                                                                 std::string promptTranscript, std::uint64_t seed,
                                                                 int maxRedraws, float speed) {
    auto body = [&, this]() -> asio::awaitable<LuxTtsSynthesisResult> {
        auto store = store_;
        if (!store) throw LuxTtsError::notInitialized();
        auto g2p = loadG2pOnActor();
        auto tokenizer = co_await store->tokenizer();
        auto textTokens = tokenizer->encode(g2p->phonemize(text));
        auto promptTokens = tokenizer->encode(g2p->phonemize(promptTranscript));
        auto pauses = C::textPausePositions(text);
        co_return co_await synthesizeContinuation(std::move(textTokens), promptAudio, std::move(promptTokens), seed,
                                                  maxRedraws, std::move(pauses), speed);
    };
    co_return co_await isolated(body);
}

asio::awaitable<LuxTtsSynthesisResult> LuxTtsManager::synthesizePhonemes(std::string phonemes, fs::path promptAudio,
                                                                         std::string promptPhonemes,
                                                                         std::uint64_t seed, int maxRedraws,
                                                                         float speed, int expectedPauses) {
    auto body = [&, this]() -> asio::awaitable<LuxTtsSynthesisResult> {
        auto store = store_;
        if (!store) throw LuxTtsError::notInitialized();
        auto tokenizer = co_await store->tokenizer();
        co_return co_await synthesizeTokens(tokenizer->encode(phonemes), promptAudio, tokenizer->encode(promptPhonemes),
                                            seed, maxRedraws, speed, expectedPauses);
    };
    co_return co_await isolated(body);
}

asio::awaitable<LuxTtsSynthesisResult> LuxTtsManager::synthesizeTokens(std::vector<std::int64_t> tokens,
                                                                       fs::path promptAudio,
                                                                       std::vector<std::int64_t> promptTokens,
                                                                       std::uint64_t seed, int maxRedraws, float speed,
                                                                       int expectedPauses) {
    std::vector<double> positions;
    for (int k = 0; k < expectedPauses; ++k) positions.push_back((double(k) + 0.5) / double(expectedPauses));
    auto body = [&, this]() -> asio::awaitable<LuxTtsSynthesisResult> {
        co_return co_await synthesizeContinuation(std::move(tokens), promptAudio, std::move(promptTokens), seed,
                                                  maxRedraws, std::move(positions), speed);
    };
    co_return co_await isolated(body);
}

// Runs on the actor.
asio::awaitable<LuxTtsSynthesisResult> LuxTtsManager::synthesizeContinuation(
    std::vector<std::int64_t> textTokens, fs::path promptAudio, std::vector<std::int64_t> promptTokens,
    std::uint64_t seed, int maxRedraws, std::vector<double> expectedPauses, float speed) {
    auto store = store_;
    auto synthesizer = synthesizer_;
    if (!store || !synthesizer) throw LuxTtsError::notInitialized();

    const auto converter = AudioConverter::initWithSampleRate(K::promptSampleRate);
    std::vector<float> clip;
    try {
        clip = converter.resampleAudioFile(promptAudio);
    } catch (const std::exception& e) {
        throw LuxTtsError::invalidPromptAudio("cannot load " + promptAudio.string() + ": " + e.what());
    }
    if (clip.size() > std::size_t(K::maxPromptSamples)) {
        logger_.warning("LuxTTS prompt is " + formatted("%.1f", double(clip.size()) / K::promptSampleRate) +
                        " s; only the first 5.0 s condition the model while the whole transcript sets the duration "
                        "ratio \u2014 trim the clip and transcript to match");
    }
    auto tokenizer = co_await store->tokenizer();
    C::IdSet pauseIds, breakIds;
    for (const auto id : tokenizer->encodeSymbols({",", ".", ";", ":", "!", "?", "-"})) pauseIds.insert(id);
    breakIds = pauseIds;
    for (const auto id : tokenizer->encodeSymbols({" "})) breakIds.insert(id);

    const auto N = std::int64_t(clip.size());
    const auto X = std::int64_t(textTokens.size());
    const auto Y = std::int64_t(promptTokens.size());
    const std::int64_t pf = (std::min<std::int64_t>(N, K::maxPromptSamples) + 128) / 256;

    std::vector<C::TokenIds> spans;
    bool single = X <= K::maxSpanTokens && X + Y + 1 <= K::maxTokens;
    if (single) {
        if (N < 128 || Y == 0 || !(speed > 0)) {
            // the synthesizer reports the fault
        } else {
            const double est = std::ceil(double(pf) / double(Y) * double(X) / double(speed));
            single = double(pf) + est <= K::maxFeatures && est <= K::vocoderBucketLarge;
        }
    }
    if (single) {
        spans.push_back(textTokens);
    } else {
        const std::int64_t maxLen = C::maxSpanTokens(pf, Y, double(speed));
        const double rate = double(pf) / double(std::max<std::int64_t>(Y, 1));
        if (rate > K::maxPlausibleFramesPerToken || maxLen < K::minSpanTokens) {
            throw LuxTtsError::inputTooLong("prompt yields " + formatted("%.1f", rate) +
                                            " mel frames per token (plausible \u2264 12) at speed " +
                                            K::decimalText(speed) + ", leaving spans of " + std::to_string(maxLen) +
                                            " tokens (minimum 8); trim prompt silence or check that the transcript "
                                            "matches the clip");
        }
        spans = C::balancedSpans(textTokens, maxLen, breakIds);
        logger_.info("LuxTTS continuation synthesis: " + std::to_string(X) + " target tokens in " +
                     std::to_string(spans.size()) + " balanced spans (\u2264 " + std::to_string(maxLen) +
                     " tokens each)");
    }
    std::vector<std::int64_t> lengths;
    for (const auto& span : spans) lengths.push_back(std::int64_t(span.size()));
    const auto expectedPerSpan = C::distributePauses(lengths, expectedPauses);
    if (spans.empty()) co_return LuxTtsSynthesisResult{};

    const std::size_t n = spans.size();
    std::vector<float> joined;
    std::vector<std::int64_t> conditioningTokens = promptTokens;
    std::vector<float> conditioningSamples = clip;
    std::int64_t totalRedraws = 0, totalResidual = 0, totalGenerated = 0, firstPromptFrames = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t allowed = expectedPerSpan[i] + C::internalPauseCount(spans[i], pauseIds, breakIds);
        const std::string label = "span " + std::to_string(i + 1) + "/" + std::to_string(n);
        co_await quill::checkCancellation();
        const float spanSpeed = i == 0 ? speed : 1.0f;
        const std::uint64_t baseSeed = seed + K::spanSeedStride * std::uint64_t(i);
        auto measure = [&](LuxTtsSynthesisResult result) {
            SpanPass pass;
            pass.speech = C::SpeechRuns::measure(result.samples, result.sampleRate);
            pass.residualPauses = std::max<std::int64_t>(pass.speech.pauseCount(result.sampleRate) - allowed, 0);
            pass.result = std::move(result);
            return pass;
        };
        SpanPass best = measure(co_await synthesizer->synthesize(conditioningTokens, spans[i], conditioningSamples,
                                                                 baseSeed, spanSpeed));
        if (best.residualPauses >= 1 && maxRedraws >= 1) {
            std::int64_t attempts = 0;
            do {
                ++attempts;
                logger_.info("LuxTTS " + label + ": " + std::to_string(best.residualPauses) +
                             " spurious pause(s) beyond the " + std::to_string(allowed) +
                             " the text allows; re-drawing (attempt " + std::to_string(attempts) + ")");
                co_await quill::checkCancellation();
                SpanPass candidate = measure(co_await synthesizer->synthesize(
                    conditioningTokens, spans[i], conditioningSamples, baseSeed + std::uint64_t(attempts), spanSpeed));
                if (candidate.residualPauses < best.residualPauses) best = std::move(candidate);
            } while (best.residualPauses > 0 && attempts < maxRedraws);
            if (best.residualPauses >= 1) {
                logger_.warning("LuxTTS " + label + ": " + std::to_string(best.residualPauses) +
                                " spurious pause(s) remain after " + std::to_string(attempts) +
                                " re-draws; keeping the cleanest pass");
            }
            best.redraws = attempts;
        }
        totalRedraws += best.redraws;
        totalResidual += best.residualPauses;
        if (n == 1) {
            best.result.redraws = totalRedraws;
            best.result.residualPauses = totalResidual;
            co_return best.result;
        }
        if (i == 0) firstPromptFrames = best.result.promptFrames;
        totalGenerated += best.result.generatedFrames;

        const auto& samples = best.result.samples;
        const auto count = std::int64_t(samples.size());
        const bool keepTail = i + 1 == n || C::endsWithPause(spans[i], pauseIds, breakIds);
        const auto margin = std::int64_t(double(best.result.sampleRate) * K::joinMarginSeconds);
        std::int64_t start = 0, end = count;
        if (!best.speech.runs.empty()) {
            const std::int64_t window = best.speech.windowSize;
            start = i == 0 ? 0 : std::max<std::int64_t>(window * best.speech.runs.front().first - margin, 0);
            end = keepTail ? count : std::min(window * best.speech.runs.back().second + margin, count);
            end = std::max(end, start);
        }
        C::appendCrossfaded(joined, std::span<const float>(samples.data() + start, std::size_t(end - start)),
                            K::crossfadeSamples);

        if (i + 1 < n) {
            std::vector<float> next = samples;
            if (best.result.sampleRate != K::promptSampleRate && !next.empty()) {
                try {
                    next = converter.resampleSamples(next, best.result.sampleRate, K::promptSampleRate);
                } catch (const std::exception& e) {
                    throw LuxTtsError::inferenceFailed("continuation prompt resample", e.what());
                }
            }
            C::fitPrompt(next, best.result.generatedFrames);
            conditioningSamples = std::move(next);
            conditioningTokens = spans[i];
        }
    }
    LuxTtsSynthesisResult result;
    result.samples = std::move(joined);
    result.sampleRate = K::outputSampleRate;
    result.promptFrames = firstPromptFrames;
    result.generatedFrames = totalGenerated;
    result.featuresLength = totalGenerated + firstPromptFrames;
    result.redraws = totalRedraws;
    result.residualPauses = totalResidual;
    co_return result;
}

} // namespace brooksound
