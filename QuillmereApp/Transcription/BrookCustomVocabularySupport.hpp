#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Vocabulary/CtcModels.hpp"
#include "Brooksound/Vocabulary/CtcTokenizer.hpp"
#include "Brooksound/Vocabulary/CustomVocabulary.hpp"
#include "Brooksound/Vocabulary/VocabularyRescorer.hpp"
#include "Platform/Concurrency/Actor.hpp"
#include "QuillmereApp/Config/Profile.hpp"

namespace quillmere {

// Corrects finished recognizer results against a profile's custom vocabulary: a CTC keyword spotter
// scores the audio and a rescorer replaces words where a term fits it better. The CTC models and the
// tokenizer load once and stay; rescorers are cached per vocabulary, the most recently used kept.
class BrookCustomVocabularySupport final : public quill::Actor {
public:
    static constexpr size_t maxCachedRescorerCount = 4;
    // Produces the 16 kHz mono samples of the audio; may fail.
    using SampleProvider = std::function<std::vector<float>()>;

    // The process-wide instance every recognizer uses.
    static const std::shared_ptr<BrookCustomVocabularySupport>& shared();
    explicit BrookCustomVocabularySupport(quill::Executor executor = quill::makeSerialExecutor())
        : quill::Actor(std::move(executor)) {}

    // The result unchanged when there is nothing to correct (no entries, no token timings, no usable
    // term, no log-probabilities); any vocabulary failure fails the call.
    asio::awaitable<brooksound::ASRResult> applyVocabulary(brooksound::ASRResult result,
                                                           std::vector<CustomVocabularyEntry> entries,
                                                           std::vector<float> samples);
    // The provider runs only once everything before spotting has succeeded.
    asio::awaitable<brooksound::ASRResult> applyVocabulary(brooksound::ASRResult result,
                                                           std::vector<CustomVocabularyEntry> entries,
                                                           SampleProvider provider);

    asio::awaitable<brooksound::CustomVocabularyContext> makeVocabularyContext(std::vector<CustomVocabularyEntry> entries);
    asio::awaitable<std::shared_ptr<const brooksound::CtcTokenizer>> loadTokenizer();
    asio::awaitable<brooksound::CtcModels> loadCtcModels();
    asio::awaitable<std::shared_ptr<const brooksound::VocabularyRescorer>> rescorer(
        brooksound::CustomVocabularyContext context, std::string signature);

    static brooksound::VocabularyRescorer::Config rescorerConfig(const std::vector<brooksound::CustomVocabularyTerm>& terms);
    static bool isShortVocabularyTerm(const brooksound::CustomVocabularyTerm& term);
    // The similarity the rescorer must reach: the context's, raised for larger vocabularies.
    static float minimumSimilarity(const brooksound::CustomVocabularyContext& context);

    // For inspection.
    asio::awaitable<std::vector<std::string>> cachedSignatures();
    asio::awaitable<bool> hasLoadedCtcModels();
    asio::awaitable<bool> hasLoadedTokenizer();

private:
    asio::awaitable<brooksound::ASRResult> applyOnActor(brooksound::ASRResult result,
                                                        std::vector<CustomVocabularyEntry> entries,
                                                        SampleProvider provider);
    asio::awaitable<brooksound::CtcModels> loadCtcModelsOnActor();
    asio::awaitable<std::shared_ptr<const brooksound::CtcTokenizer>> loadTokenizerOnActor();
    asio::awaitable<std::shared_ptr<const brooksound::VocabularyRescorer>> rescorerOnActor(
        brooksound::CustomVocabularyContext context, std::string signature);
    void touchSignature(const std::string& signature);
    void evictRescorers();

    std::optional<brooksound::CtcModels> ctcModels_;
    std::shared_ptr<const brooksound::CtcTokenizer> tokenizer_;
    std::map<std::string, std::shared_ptr<const brooksound::VocabularyRescorer>> rescorersBySignature_;
    std::vector<std::string> rescorerSignatureOrder_; // least recently used first
};

} // namespace quillmere
