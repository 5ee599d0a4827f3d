#include "QuillmereApp/Transcription/BrookAsrManaging.hpp"

#include <map>

#include "Brooksound/Audio/AudioConverter.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Services/Audio/AudioFileUtilities.hpp"
#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

namespace quillmere {

using brooksound::Language;

std::optional<Language> languageHint(const std::optional<std::string>& languageCode) {
    if (!languageCode) return std::nullopt;
    static const std::map<std::string, Language, std::less<>> table{
        {"en", Language::english},   {"es", Language::spanish},    {"fr", Language::french},
        {"de", Language::german},    {"it", Language::italian},    {"pt", Language::portuguese},
        {"ro", Language::romanian},  {"nl", Language::dutch},      {"da", Language::danish},
        {"sv", Language::swedish},   {"fi", Language::finnish},    {"hu", Language::hungarian},
        {"et", Language::estonian},  {"lv", Language::latvian},    {"lt", Language::lithuanian},
        {"mt", Language::maltese},   {"pl", Language::polish},     {"cs", Language::czech},
        {"sk", Language::slovak},    {"sl", Language::slovenian},  {"hr", Language::croatian},
        {"bs", Language::bosnian},   {"ru", Language::russian},    {"uk", Language::ukrainian},
        {"be", Language::belarusian}, {"bg", Language::bulgarian}, {"sr", Language::serbian},
        {"el", Language::greek}};
    const std::string code = quill::lowercasedInCurrentLocale(
        quill::trimmingWhitespaceAndNewlines(TranscriptionLanguage::normalizedCode(*languageCode)));
    if (code == "auto") return std::nullopt;
    auto it = table.find(code);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

BrookAsrManager::BrookAsrManager(std::shared_ptr<brooksound::AsrManager> manager,
                                 std::shared_ptr<BrookCustomVocabularySupport> vocabularySupport)
    : manager_(std::move(manager)),
      vocabularySupport_(vocabularySupport ? std::move(vocabularySupport) : BrookCustomVocabularySupport::shared()) {}

asio::awaitable<brooksound::ASRResult> BrookAsrManager::transcribeFile(std::filesystem::path url,
                                                                       std::optional<std::string> languageCode,
                                                                       std::vector<CustomVocabularyEntry> customVocabulary) {
    brooksound::TdtDecoderState state = brooksound::TdtDecoderState::makeOrFail(manager_->decoderLayerCount());
    brooksound::ASRResult result = co_await manager_->transcribeURL(url, state, languageHint(languageCode));
    if (customVocabulary.empty()) co_return result;
    // Read only when the correction gets as far as spotting.
    BrookCustomVocabularySupport::SampleProvider provider = [url] { return brooksound::AudioConverter().resampleAudioFile(url); };
    co_return co_await vocabularySupport_->applyVocabulary(std::move(result), std::move(customVocabulary), std::move(provider));
}

asio::awaitable<brooksound::ASRResult> BrookAsrManager::transcribeSamples(std::vector<float> samples, double sampleRate,
                                                                          std::optional<std::string> languageCode,
                                                                          std::vector<CustomVocabularyEntry> customVocabulary) {
    std::vector<float> converted = brooksound::AudioConverter().resample(samples, sampleRate);
    const auto config = brooksound::ASRConfig::defaultConfig();
    if (config.streamingEnabled && int64_t(converted.size()) > config.streamingThreshold) {
        const auto file = quill::processTemporaryDirectory() / (std::string(kBrookSampleFilePrefix) + quill::UUID().uuidString() + ".wav");
        std::exception_ptr error;
        brooksound::ASRResult result;
        try {
            createPrivateAudioFile(file);
            writeMonoSamplesToAudioFile(samples, file, sampleRate);
            if (sampleFileObserver_) sampleFileObserver_(file);
            result = co_await transcribeFile(file, languageCode, customVocabulary);
        } catch (...) {
            error = std::current_exception();
        }
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        if (error) std::rethrow_exception(error);
        co_return result;
    }
    brooksound::TdtDecoderState state = brooksound::TdtDecoderState::makeOrFail(manager_->decoderLayerCount());
    // The spotter needs the converted samples again only when there is a vocabulary.
    std::vector<float> recognized = customVocabulary.empty() ? std::move(converted) : converted;
    brooksound::ASRResult result = co_await manager_->transcribeSamples(std::move(recognized), state, languageHint(languageCode));
    if (customVocabulary.empty()) co_return result;
    co_return co_await vocabularySupport_->applyVocabulary(std::move(result), std::move(customVocabulary), std::move(converted));
}

asio::awaitable<void> BrookAsrManager::cleanup() { co_await manager_->cleanup(); }

} // namespace quillmere
