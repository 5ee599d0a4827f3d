#include "QuillmereApp/Transcription/NemotronMultilingualAsrManager.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "Brooksound/Models/ModelCache.hpp"
#include "Platform/Concurrency/Cancellation.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Transcription/BrookStreamingPreviewManagers.hpp"
#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

namespace quillmere {

namespace fs = std::filesystem;
using brooksound::ASRResult;
using brooksound::CustomVocabularyTerm;

namespace {

constexpr size_t kSampleRate = 16000;
constexpr size_t kMinSegment = 6 * kSampleRate;
constexpr size_t kMaxSegment = 12 * kSampleRate;
constexpr size_t kTailGuard = 2 * kSampleRate;
constexpr size_t kEnergyWindow = 480;

struct TagRow {
    std::string_view input, tag;
};

// Full locale tags, matched lower-case with "-" for "_".
constexpr std::array<TagRow, 19> kFullTags{{
    {"en-us", "en-US"}, {"en-gb", "en-GB"}, {"es-es", "es-ES"}, {"es-us", "es-US"}, {"es-419", "es-US"},
    {"fr-fr", "fr-FR"}, {"fr-ca", "fr-CA"}, {"pt-br", "pt-BR"}, {"pt-pt", "pt-PT"}, {"zh-cn", "zh-CN"},
    {"cmn-hans-cn", "zh-CN"}, {"zh-tw", "zh-TW"}, {"ja-jp", "ja-JP"}, {"ko-kr", "ko-KR"}, {"nb-no", "nb-NO"},
    {"nn-no", "nn-NO"}, {"el-gr", "el-GR"}, {"mt-mt", "mt-MT"}, {"ro-ro", "ro-RO"},
}};

// Language codes after the application's normalization.
constexpr std::array<TagRow, 47> kLanguageTags{{
    {"en", "en-US"}, {"es", "es-US"}, {"fr", "fr-FR"}, {"it", "it-IT"}, {"pt", "pt-BR"}, {"de", "de-DE"},
    {"el", "el-GR"}, {"mt", "mt-MT"}, {"ro", "ro-RO"}, {"zh", "zh-CN"}, {"ja", "ja-JP"}, {"ko", "ko-KR"},
    {"ar", "ar-AR"}, {"ru", "ru-RU"}, {"tr", "tr-TR"}, {"uk", "uk-UA"}, {"nl", "nl-NL"}, {"pl", "pl-PL"},
    {"cs", "cs-CZ"}, {"hu", "hu-HU"}, {"sv", "sv-SE"}, {"da", "da-DK"}, {"hi", "hi-IN"}, {"fi", "fi-FI"},
    {"no", "nb-NO"}, {"nn", "nn-NO"}, {"sk", "sk-SK"}, {"hr", "hr-HR"}, {"bg", "bg-BG"}, {"lt", "lt-LT"},
    {"et", "et-EE"}, {"lv", "lv-LV"}, {"sl", "sl-SI"}, {"th", "th-TH"}, {"vi", "vi-VN"}, {"id", "id-ID"},
    {"ms", "ms-MY"}, {"bn", "bn-IN"}, {"ur", "ur-PK"}, {"fa", "fa-IR"}, {"ta", "ta-IN"}, {"te", "te-IN"},
    {"mr", "mr-IN"}, {"gu", "gu-IN"}, {"kn", "kn-IN"}, {"ml", "ml-IN"}, {"he", "he-IL"},
}};

std::optional<std::string_view> lookUp(std::string_view key, const auto& table) {
    for (const auto& row : table)
        if (row.input == key) return row.tag;
    return std::nullopt;
}

std::string asciiLower(std::string text) {
    for (auto& ch : text)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    return text;
}

bool modelPresent(const fs::path& directory, const std::string& name) {
    std::error_code error;
    return fs::exists(directory / (name + ".mlmodelc"), error) || fs::exists(directory / (name + ".mlpackage"), error);
}

bool holdsInstalledModel(const fs::path& directory) {
    std::error_code error;
    if (!fs::exists(directory / "metadata.json", error) || !fs::exists(directory / "tokenizer.json", error)) return false;
    if (!modelPresent(directory, "encoder")) return false;
    return modelPresent(directory, "decoder_joint_argmax") || modelPresent(directory, "decoder_joint_noencproj") ||
           modelPresent(directory, "decoder_joint") ||
           (modelPresent(directory, "decoder") && modelPresent(directory, "joint"));
}

}  // namespace

std::string NemotronMultilingualAsrManager::rawValue(Tier tier) {
    return tier == Tier::balanced2240 ? "2240ms" : "560ms";
}

std::optional<NemotronMultilingualAsrManager::Tier> NemotronMultilingualAsrManager::tier(std::string_view rawValue) {
    if (rawValue == "2240ms") return Tier::balanced2240;
    if (rawValue == "560ms") return Tier::realtime560;
    return std::nullopt;
}

int64_t NemotronMultilingualAsrManager::chunkMilliseconds(Tier tier) { return tier == Tier::balanced2240 ? 2240 : 560; }

NemotronMultilingualAsrManager::NemotronMultilingualAsrManager(
    Tier tier, std::optional<fs::path> modelDirectory,
    std::shared_ptr<brooksound::StreamingNemotronMultilingualAsrManager> recognizer, brooksound::AudioConverter audioConverter)
    : tier_(tier),
      modelDirectory_(std::move(modelDirectory)),
      recognizer_(recognizer ? std::move(recognizer) : std::make_shared<brooksound::StreamingNemotronMultilingualAsrManager>()),
      audioConverter_(std::move(audioConverter)) {}

NemotronMultilingualAsrManager::~NemotronMultilingualAsrManager() = default;

// MARK: loading

asio::awaitable<void> NemotronMultilingualAsrManager::loadOnActor(brooksound::ProgressHandler progress) {
    if (loadedVariantDirectory_) co_return;
    fs::path directory;
    if (modelDirectory_) {
        directory = *modelDirectory_;
    } else {
        directory = co_await brooksound::StreamingNemotronMultilingualAsrManager::downloadVariant(
            "auto", chunkMilliseconds(tier_), std::nullopt, progress);
    }
    co_await recognizer_->loadModels(directory);
    loadedVariantDirectory_ = directory;
}

asio::awaitable<void> NemotronMultilingualAsrManager::loadModels(brooksound::ProgressHandler progress) {
    auto load = [this, progress = std::move(progress)]() -> asio::awaitable<void> { co_await loadOnActor(progress); };
    co_await isolated(load);
}

asio::awaitable<void> NemotronMultilingualAsrManager::loadModels() { co_await loadModels(brooksound::ProgressHandler{}); }

asio::awaitable<std::optional<fs::path>> NemotronMultilingualAsrManager::loadedVariantDirectory() {
    co_return co_await isolated([this] { return loadedVariantDirectory_; });
}

asio::awaitable<size_t> NemotronMultilingualAsrManager::pendingSampleCount() {
    co_return co_await isolated([this] { return pendingSamples_.size(); });
}

// MARK: live preview

asio::awaitable<void> NemotronMultilingualAsrManager::applyLanguage(std::string tag) {
    const bool forced = tag != "auto";
    co_await recognizer_->setLanguage(std::optional<std::string>(std::move(tag)));
    co_await recognizer_->setUseForcedPrefix(forced);
}

asio::awaitable<void> NemotronMultilingualAsrManager::prepareLanguage(std::optional<std::string> languageCode) {
    auto prepare = [this, languageCode = std::move(languageCode)]() -> asio::awaitable<void> {
        std::string tag = streamingLanguageCode(languageCode);
        preparedLanguageCode_ = tag;
        co_await applyLanguage(std::move(tag));
    };
    co_await isolated(prepare);
}

asio::awaitable<void> NemotronMultilingualAsrManager::appendSamples(std::vector<float> samples, double sampleRate) {
    auto append = [this, samples = std::move(samples), sampleRate] {
        if (samples.empty()) return;
        if (std::abs(sampleRate - 16000.0) <= 0.5) {
            pendingSamples_.insert(pendingSamples_.end(), samples.begin(), samples.end());
            return;
        }
        const auto buffer = makeMonoPreviewBuffer(samples, sampleRate, "Unable to prepare Nemotron preview audio.");
        const auto converted = audioConverter_.resampleBuffer(buffer);
        pendingSamples_.insert(pendingSamples_.end(), converted.begin(), converted.end());
    };
    co_await isolated(append);
}

// The recognizer's partials trimmed and handed to the installed callback (empty ones too).
asio::awaitable<void> NemotronMultilingualAsrManager::installRecognizerCallback() {
    std::function<void(const std::string&)> forward = [](const std::string&) {};
    if (partialTranscriptCallback_) {
        forward = [callback = partialTranscriptCallback_](const std::string& text) {
            callback(quill::trimmingWhitespaceAndNewlines(text));
        };
    }
    co_await recognizer_->setPartialCallback(std::move(forward));
}

asio::awaitable<void> NemotronMultilingualAsrManager::processBufferedAudio() {
    auto process = [this]() -> asio::awaitable<void> {
        if (pendingSamples_.empty()) co_return;
        std::vector<float> samples(pendingSamples_.begin(), pendingSamples_.end());
        pendingSamples_.clear();  // keeps its capacity for the next batch
        co_await installRecognizerCallback();
        co_await recognizer_->processSamples(std::move(samples));
    };
    co_await isolated(process);
}

asio::awaitable<std::string> NemotronMultilingualAsrManager::finish() {
    auto finishing = [this]() -> asio::awaitable<std::string> {
        co_await installRecognizerCallback();
        co_return quill::trimmingWhitespaceAndNewlines(co_await recognizer_->finish());
    };
    co_return co_await isolated(finishing);
}

asio::awaitable<void> NemotronMultilingualAsrManager::reset() {
    auto resetting = [this]() -> asio::awaitable<void> {
        pendingSamples_.clear();
        co_await recognizer_->reset();
        co_await applyLanguage(preparedLanguageCode_);
    };
    co_await isolated(resetting);
}

asio::awaitable<void> NemotronMultilingualAsrManager::cleanup() {
    auto cleaning = [this]() -> asio::awaitable<void> {
        pendingSamples_ = {};
        partialTranscriptCallback_ = nullptr;
        loadedVariantDirectory_.reset();
        co_await installRecognizerCallback();
        co_await recognizer_->cleanup();
    };
    co_await isolated(cleaning);
}

asio::awaitable<void> NemotronMultilingualAsrManager::setPartialTranscriptCallback(std::function<void(std::string)> callback) {
    auto set = [this, callback = std::move(callback)] { partialTranscriptCallback_ = callback; };
    co_await isolated(set);
}

asio::awaitable<void> NemotronMultilingualAsrManager::clearPartialTranscriptCallback() {
    co_await isolated([this] { partialTranscriptCallback_ = nullptr; });
}

// MARK: batch transcription

asio::awaitable<void> NemotronMultilingualAsrManager::prepareForTranscription(std::optional<std::string> languageCode,
                                                                              std::vector<CustomVocabularyEntry> customVocabulary) {
    co_await loadOnActor(nullptr);
    co_await recognizer_->configureVocabularyBias(vocabularyTerms(customVocabulary));
    co_await applyLanguage(streamingLanguageCode(languageCode));  // the preview's prepared language is kept
    co_await recognizer_->reset();
}

asio::awaitable<ASRResult> NemotronMultilingualAsrManager::transcribeSegments(std::vector<float> samples,
                                                                             std::optional<std::string> languageCode,
                                                                             std::chrono::steady_clock::time_point start) {
    const auto segments = splitIntoSegments(samples);
    std::vector<std::string> texts;
    // Each reset forgets the language heard so far: the first segment that heard one decides.
    std::optional<std::string> heardFirst;
    for (size_t i = 0; i < segments.size(); ++i) {
        co_await quill::checkCancellation();
        if (i > 0) co_await recognizer_->reset();
        const auto [from, to] = segments[i];
        co_await recognizer_->processSamples(
            std::vector<float>(samples.begin() + std::ptrdiff_t(from), samples.begin() + std::ptrdiff_t(to)));
        texts.push_back(co_await recognizer_->finish());
        if (!heardFirst) heardFirst = co_await recognizer_->detectedLanguage();
    }
    std::optional<std::string> joinLanguage = streamingLanguageCode(languageCode);
    if (*joinLanguage == "auto") joinLanguage = heardFirst;
    ASRResult result;
    result.text = joinSegmentTexts(texts, joinLanguage);
    result.confidence = 1.0f;
    result.duration = double(samples.size()) / double(kSampleRate);
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    co_return result;
}

asio::awaitable<ASRResult> NemotronMultilingualAsrManager::transcribeFile(fs::path url, std::optional<std::string> languageCode,
                                                                         std::vector<CustomVocabularyEntry> customVocabulary) {
    auto transcribe = [this, url = std::move(url), languageCode = std::move(languageCode),
                       customVocabulary = std::move(customVocabulary)]() -> asio::awaitable<ASRResult> {
        co_await prepareForTranscription(languageCode, customVocabulary);
        const auto start = std::chrono::steady_clock::now();
        co_return co_await transcribeSegments(audioConverter_.resampleAudioFile(url), languageCode, start);
    };
    co_return co_await isolated(transcribe);
}

asio::awaitable<ASRResult> NemotronMultilingualAsrManager::transcribeSamples(std::vector<float> samples, double sampleRate,
                                                                            std::optional<std::string> languageCode,
                                                                            std::vector<CustomVocabularyEntry> customVocabulary) {
    auto transcribe = [this, samples = std::move(samples), sampleRate, languageCode = std::move(languageCode),
                       customVocabulary = std::move(customVocabulary)]() -> asio::awaitable<ASRResult> {
        co_await prepareForTranscription(languageCode, customVocabulary);
        const auto start = std::chrono::steady_clock::now();
        co_return co_await transcribeSegments(audioConverter_.resample(samples, sampleRate), languageCode, start);
    };
    co_return co_await isolated(transcribe);
}

// MARK: pure helpers

std::string NemotronMultilingualAsrManager::streamingLanguageCode(const std::optional<std::string>& languageCode) {
    if (languageCode) {
        std::string full = quill::trimmingWhitespaceAndNewlines(*languageCode);
        std::replace(full.begin(), full.end(), '_', '-');
        if (auto tag = lookUp(asciiLower(full), kFullTags)) return std::string(*tag);
    }
    const std::string code =
        asciiLower(quill::trimmingWhitespaceAndNewlines(TranscriptionLanguage::normalizedCode(languageCode.value_or("auto"))));
    if (code == "auto") return "auto";
    if (auto tag = lookUp(code, kLanguageTags)) return std::string(*tag);
    if (!languageCode || quill::trimmingWhitespaceAndNewlines(*languageCode).empty()) return "auto";
    return *languageCode;
}

std::vector<std::pair<size_t, size_t>> NemotronMultilingualAsrManager::splitIntoSegments(const std::vector<float>& samples) {
    const size_t n = samples.size();
    if (n == 0) return {};
    if (n <= kMaxSegment) return {{0, n}};
    std::vector<std::pair<size_t, size_t>> segments;
    size_t start = 0;
    while (true) {
        const size_t lo = start + kMinSegment;
        const size_t hi = std::min(start + kMaxSegment, n - kTailGuard);
        size_t cut = start + kMaxSegment;
        if (hi >= lo && hi - lo >= kEnergyWindow) {
            double quietest = 0;
            std::optional<size_t> best;
            for (size_t w = lo; w + kEnergyWindow <= hi; w += kEnergyWindow) {
                double energy = 0;
                for (size_t i = w; i < w + kEnergyWindow; ++i) energy += double(samples[i]) * double(samples[i]);
                if (!best || energy < quietest) {
                    quietest = energy;
                    best = w;
                }
            }
            cut = *best + kEnergyWindow / 2;
        }
        segments.emplace_back(start, cut);
        if (n - cut > kMaxSegment) {
            start = cut;
            continue;
        }
        segments.emplace_back(cut, n);
        return segments;
    }
}

std::string NemotronMultilingualAsrManager::joinSegmentTexts(const std::vector<std::string>& texts,
                                                             const std::optional<std::string>& languageCode) {
    std::optional<std::string> base;
    if (languageCode) {
        const std::string lower = asciiLower(*languageCode);
        const size_t dash = lower.find('-');
        base = dash == std::string::npos ? lower : lower.substr(0, dash);
    }
    const bool noSeparator = base == "zh" || base == "ja" || base == "th";
    std::string joined;
    for (const auto& text : texts) {
        const std::string trimmed = quill::trimmingWhitespaceAndNewlines(text);
        if (trimmed.empty()) continue;
        if (!joined.empty() && !noSeparator) joined += ' ';
        joined += trimmed;
    }
    return joined;
}

std::vector<CustomVocabularyTerm> NemotronMultilingualAsrManager::vocabularyTerms(const std::vector<CustomVocabularyEntry>& entries) {
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& entry : entries) {
        std::string text = quill::trimmingWhitespaceAndNewlines(entry.text);
        if (text.empty()) continue;
        std::optional<std::vector<std::string>> aliases;
        if (!entry.aliases.empty()) aliases = entry.aliases;
        terms.emplace_back(std::move(text), std::nullopt, std::move(aliases));
    }
    return terms;
}

// MARK: files

std::vector<fs::path> NemotronMultilingualAsrManager::modelDirectoryCandidates(Tier tier) {
    const fs::path root = brooksound::ModelHub::defaultModelsDirectory();
    const std::string t = rawValue(tier);
    return {root / "nemotron-multilingual" / "multilingual" / t, root / "nemotron-multilingual" / "latin" / t,
            root / "nemotron-3.5-asr-multilingual-coreml" / "multilingual" / t};
}

bool NemotronMultilingualAsrManager::isModelInstalled(Tier tier) {
    for (const auto& candidate : modelDirectoryCandidates(tier))
        if (holdsInstalledModel(candidate)) return true;
    return false;
}

void NemotronMultilingualAsrManager::removeInstalledModels(Tier tier) {
    for (const auto& candidate : modelDirectoryCandidates(tier)) {
        std::error_code error;
        if (!fs::exists(fs::symlink_status(candidate, error))) continue;
        fs::remove_all(candidate);  // throws the file system's error
    }
}

}  // namespace quillmere
