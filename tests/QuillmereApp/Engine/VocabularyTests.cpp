// Custom vocabulary correction of finished results: the tiny CTC family (installed or served by the fake
// hub on 127.0.0.1), the real CTC spotter and rescorer and, end to end, the real batch recognizer on a
// tiny family that spells "Kubernetes" as "cuber netes".
#include <gtest/gtest.h>

#include "../../Brooksound/ASR/TinyAsrFamily.hpp"
#include "../../Brooksound/Vocabulary/TinyCtcFamily.hpp"
#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "EngineTestSupport.hpp"
#include "Platform/Audio/SampleRateConverter.hpp"
#include "QuillmereApp/Services/Audio/AudioFileUtilities.hpp"
#include "QuillmereApp/Transcription/BrookAsrManaging.hpp"
#include "QuillmereApp/Transcription/BrookCustomVocabularySupport.hpp"
#include "QuillmereApp/Transcription/BrooksoundEngineAdapter.hpp"

using namespace quillmere;
using brooksound::ASRResult;
using brooksound::CtcModels;
using brooksound::CtcModelVariant;
using brooksound::CustomVocabularyTerm;
using brooksound::TokenTiming;
using brooksound::VocabularyRescorer;
using enginetest::run;
using Support = BrookCustomVocabularySupport;
namespace fs = std::filesystem;

namespace {

const std::string M = "\u2581";
// The CTC family hears "Kubernetes" in these tones; the batch family below writes it "cuber netes".
const std::vector<std::string> kSpoken{M + "de", "ploy", M + "to", M + "ku", "ber", "net", "es", M + "now"};

std::vector<float> spokenClip() { return vocabtest::clipOf(kSpoken).samples; }

// Word timings over clipOf(kSpoken): piece i sounds from 2000 + 6000 i for 4000 samples.
std::vector<TokenTiming> cuberNetesTimings() {
    std::vector<TokenTiming> out;
    for (const auto& [word, first, last] : std::vector<std::tuple<std::string, int, int>>{
             {"deploy", 0, 1}, {"to", 2, 2}, {"cuber", 3, 4}, {"netes", 5, 6}, {"now", 7, 7}}) {
        out.push_back({M + word, 0, (2000.0 + 6000.0 * first) / 16000, (6000.0 + 6000.0 * last) / 16000, 1.0f});
    }
    return out;
}

ASRResult cuberNetesResult() {
    ASRResult result;
    result.text = "deploy to cuber netes now";
    result.confidence = 0.75f;
    result.duration = 3.125;
    result.processingTime = 0.25;
    result.tokenTimings = cuberNetesTimings();
    return result;
}

std::vector<CustomVocabularyEntry> vocabulary(std::initializer_list<const char*> texts) {
    std::vector<CustomVocabularyEntry> entries;
    for (const char* text : texts) entries.push_back({text, {}});
    return entries;
}

// The batch family: tones 0-7 of the CTC family's clip, with tones 3 and 5 heard as other pieces.
asrtest::TinyFamilyOptions cuberNetesFamily() {
    asrtest::TinyFamilyOptions o;
    o.version = brooksound::AsrModelVersion::v2;
    o.tokenIds = {10, 11, 12, 13, 14, 15, 16, 17};
    o.pieces = {M + "de", "ploy", M + "to", M + "cu", "ber", M + "net", "es", M + "now"};
    return o;
}

CustomVocabularyTerm termWithIds(const std::string& text, size_t idCount) {
    return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::nullopt, std::vector<int64_t>(idCount, 1));
}

class VocabularySupportTest : public enginetest::PrivateDataTest {
protected:
    void installCtcFamily() { vocabtest::writeTinyCtcFamily(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m)); }
    void publishCtcFamily() {
        const fs::path source = dir / "source-ctc";
        vocabtest::writeTinyCtcFamily(source);
        hub.addFolder(brooksound::repoRepositoryId(brooksound::Repo::parakeetCtc110m), "main", source);
    }
    std::shared_ptr<brooksound::AsrManager> loadBatchRecognizer() {
        const fs::path folder = brooksound::AsrModels::defaultCacheDirectory(brooksound::AsrModelVersion::v2);
        asrtest::writeTinyFamily(folder, cuberNetesFamily());
        auto asr = std::make_shared<brooksound::AsrManager>();
        run(asr->initialize(asrtest::loadTinyFamily(folder, cuberNetesFamily())));
        return asr;
    }

    std::shared_ptr<Support> support = std::make_shared<Support>();
};

} // namespace

TEST(VocabularyRescorerChoice, SixteenShortTermsGetTheShortConfiguration) {
    const auto& defaults = VocabularyRescorer::Config::defaultConfig();
    // Five letters and a dot: short by its characters although it has six ids.
    std::vector<CustomVocabularyTerm> sixteen(16, termWithIds("k8s.io", 6));
    const auto config = Support::rescorerConfig(sixteen);
    EXPECT_TRUE(config.useAdaptiveThresholds);
    EXPECT_EQ(config.referenceTokenCount, 3);
    EXPECT_EQ(config.shortTermCbwTaperPivot, 5);
    EXPECT_FLOAT_EQ(config.shortTermCbwTaperExponent, defaults.shortTermCbwTaperExponent);
    EXPECT_FLOAT_EQ(config.spotterRescueMinSimilarity, 0.3f);
    EXPECT_FLOAT_EQ(config.spotterRescueMultiWordMinSimilarity, 0.5f);
    EXPECT_FALSE(config.spotterRescueEnabled);
    EXPECT_NE(config, defaults);

    auto seventeen = sixteen;
    seventeen.push_back(termWithIds("k8s", 2));
    EXPECT_EQ(Support::rescorerConfig(seventeen), defaults);
    auto oneLong = sixteen;
    oneLong.back() = termWithIds("Kubernetes", 5);
    EXPECT_EQ(Support::rescorerConfig(oneLong), defaults);
    oneLong.back() = termWithIds("Kubernetes", 4); // few ids: still short
    EXPECT_EQ(Support::rescorerConfig(oneLong), config);
    EXPECT_EQ(Support::rescorerConfig({}), defaults);
}

TEST(VocabularyRescorerChoice, ShortTermsCountCharactersOtherThanSpaceAndPunctuation) {
    struct Case {
        std::string text;
        size_t ids;
        bool isShort;
    };
    for (const auto& c : std::vector<Case>{
             {"a b c d e", 9, true},
             {"abcdef", 9, false},
             {"abcdef", 4, true},
             {"l'été!", 9, true},
             {"Grüßen", 9, false},
             {"xe\u0301te\u0301s", 9, true}, // five characters in seven scalars
             {"--(C++)--", 9, true}}) {
        EXPECT_EQ(Support::isShortVocabularyTerm(termWithIds(c.text, c.ids)), c.isShort) << c.text;
    }
    CustomVocabularyTerm noIds("abcdefgh");
    EXPECT_FALSE(Support::isShortVocabularyTerm(noIds));
}

TEST(VocabularyRescorerChoice, LargerVocabulariesNeedCloserMatches) {
    for (const auto& [count, expected] : std::vector<std::pair<size_t, float>>{{1, 0.52f}, {10, 0.52f}, {11, 0.55f}, {101, 0.6f}}) {
        brooksound::CustomVocabularyContext context(std::vector<CustomVocabularyTerm>(count, CustomVocabularyTerm("term")),
                                                    0.5f, -12.0f, 0.52f, 0.54f, 3);
        EXPECT_FLOAT_EQ(Support::minimumSimilarity(context), expected) << count;
    }
}

TEST_F(VocabularySupportTest, ATermReplacesTheMisrecognizedWordsAndKeepsTheTimings) {
    installCtcFamily();
    const ASRResult plain = cuberNetesResult();
    // "now" and "deploy" are heard as well; "Kubernetes" twice is reported once.
    std::vector<CustomVocabularyEntry> entries{{"now", {}}, {" Kubernetes\n", {"k8s"}}, {"deploy", {}}, {"Kubernetes", {}}};
    const ASRResult corrected = run(support->applyVocabulary(plain, entries, spokenClip()));
    EXPECT_EQ(corrected.text, "deploy to Kubernetes now");
    EXPECT_EQ(corrected.ctcDetectedTerms, (std::vector<std::string>{"Kubernetes", "deploy", "now"}));
    ASSERT_TRUE(corrected.ctcAppliedTerms);
    EXPECT_EQ(corrected.ctcAppliedTerms->front(), "Kubernetes");
    EXPECT_EQ(corrected.tokenTimings, plain.tokenTimings);
    EXPECT_EQ(corrected.confidence, plain.confidence);
    EXPECT_EQ(corrected.duration, plain.duration);
    EXPECT_EQ(corrected.processingTime, plain.processingTime);

    // Audio that supports the recognized words leaves the result as it was.
    ASRResult heardRight = plain;
    const auto asRecognized = vocabtest::clipOf({M + "de", "ploy", M + "to", M + "cu", "ber", M, "net", "es", M + "now"}).samples;
    auto timings = cuberNetesTimings();
    timings[3].endTime = (6000.0 + 6000.0 * 7) / 16000;
    timings[4] = {M + "now", 0, (2000.0 + 6000.0 * 8) / 16000, (6000.0 + 6000.0 * 8) / 16000, 1.0f};
    heardRight.tokenTimings = timings;
    const ASRResult kept = run(support->applyVocabulary(heardRight, vocabulary({"Kubernetes"}), asRecognized));
    EXPECT_EQ(kept.text, plain.text);
    EXPECT_FALSE(kept.ctcDetectedTerms);
    EXPECT_FALSE(kept.ctcAppliedTerms);
}

TEST_F(VocabularySupportTest, NothingToCorrectLoadsNoCtcModel) {
    // Nothing is installed or served: any load would fail the call.
    const ASRResult plain = cuberNetesResult();
    EXPECT_EQ(run(support->applyVocabulary(plain, {}, spokenClip())).text, plain.text);
    ASRResult untimed = plain;
    untimed.tokenTimings = std::vector<TokenTiming>{};
    EXPECT_EQ(run(support->applyVocabulary(untimed, vocabulary({"Kubernetes"}), spokenClip())).text, plain.text);
    EXPECT_FALSE(run(support->hasLoadedTokenizer()));
    EXPECT_FALSE(run(support->hasLoadedCtcModels()));

    // Only blank entries: the tokenizer is needed to find that out, the models and the audio are not.
    installCtcFamily();
    bool audioRead = false;
    Support::SampleProvider provider = [&] {
        audioRead = true;
        return spokenClip();
    };
    EXPECT_EQ(run(support->applyVocabulary(plain, vocabulary({"", " \n\t"}), provider)).text, plain.text);
    EXPECT_FALSE(audioRead);
    EXPECT_TRUE(run(support->hasLoadedTokenizer()));
    EXPECT_FALSE(run(support->hasLoadedCtcModels()));
    EXPECT_TRUE(run(support->cachedSignatures()).empty());

    // A real term reads the audio once the models and rescorer are ready.
    EXPECT_EQ(run(support->applyVocabulary(plain, vocabulary({"Kubernetes"}), provider)).text, "deploy to Kubernetes now");
    EXPECT_TRUE(audioRead);
}

TEST_F(VocabularySupportTest, FiveVocabulariesKeepTheFourMostRecentlyUsedRescorers) {
    installCtcFamily();
    const ASRResult plain = cuberNetesResult();
    for (const char* term : {"alpha", "bravo", "charlie", "delta", "echo"}) {
        run(support->applyVocabulary(plain, vocabulary({"Kubernetes", term}), spokenClip()));
    }
    auto signature = [](const char* term) { return std::string("Kubernetes\n") + term; };
    EXPECT_EQ(run(support->cachedSignatures()),
              (std::vector<std::string>{signature("bravo"), signature("charlie"), signature("delta"), signature("echo")}));

    // Using the second again makes it the most recent: the next new vocabulary evicts the third.
    run(support->applyVocabulary(plain, vocabulary({"Kubernetes", "bravo"}), spokenClip()));
    run(support->applyVocabulary(plain, vocabulary({"Kubernetes", "foxtrot"}), spokenClip()));
    EXPECT_EQ(run(support->cachedSignatures()),
              (std::vector<std::string>{signature("delta"), signature("echo"), signature("bravo"), signature("foxtrot")}));

    // A cached vocabulary reuses its rescorer; aliases are part of the signature.
    auto context = run(support->makeVocabularyContext(vocabulary({"Kubernetes", "echo"})));
    EXPECT_EQ(run(support->rescorer(context, signature("echo"))), run(support->rescorer(context, signature("echo"))));
    std::vector<CustomVocabularyEntry> withAlias{{"Kubernetes", {"k8s", "kube"}}};
    run(support->applyVocabulary(plain, withAlias, spokenClip()));
    EXPECT_EQ(run(support->cachedSignatures()).back(), "Kubernetes: k8s, kube");
}

TEST_F(VocabularySupportTest, ConcurrentCorrectionsShareTheLoadedModels) {
    installCtcFamily();
    const ASRResult plain = cuberNetesResult();
    std::vector<quill::Task<ASRResult>> tasks;
    for (const char* other : {"alpha", "alpha", "bravo", "bravo", "charlie", "delta"}) {
        tasks.push_back(enginetest::start(support->applyVocabulary(plain, vocabulary({"Kubernetes", other}), spokenClip())));
    }
    for (const auto& task : tasks) EXPECT_EQ(run(task.value()).text, "deploy to Kubernetes now");
    // A vocabulary created twice at once is listed once per creation; the list still ends at four and
    // the vocabulary used last is last.
    EXPECT_LE(run(support->cachedSignatures()).size(), Support::maxCachedRescorerCount);
    for (const char* other : {"alpha", "delta"}) {
        run(support->applyVocabulary(plain, vocabulary({"Kubernetes", other}), spokenClip()));
        const auto signatures = run(support->cachedSignatures());
        EXPECT_LE(signatures.size(), Support::maxCachedRescorerCount);
        EXPECT_EQ(signatures.back(), std::string("Kubernetes\n") + other);
    }
}

TEST_F(VocabularySupportTest, AFailedDownloadFailsTheCallAndIsTriedAgainNextTime) {
    const ASRResult plain = cuberNetesResult();
    EXPECT_ANY_THROW(run(support->applyVocabulary(plain, vocabulary({"Kubernetes"}), spokenClip())));
    EXPECT_FALSE(run(support->hasLoadedTokenizer()));
    EXPECT_FALSE(run(support->hasLoadedCtcModels()));

    publishCtcFamily();
    EXPECT_EQ(run(support->applyVocabulary(plain, vocabulary({"Kubernetes"}), spokenClip())).text,
              "deploy to Kubernetes now");
    EXPECT_TRUE(CtcModels::modelsExist(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m)));
}

TEST_F(VocabularySupportTest, TheBatchRecognizersResultsAreCorrectedOnBothPaths) {
    installCtcFamily();
    BrookAsrManager manager(loadBatchRecognizer(), support);
    const ASRResult plain = run(manager.transcribeSamples(spokenClip(), 16000, "en", {}));
    ASSERT_EQ(plain.text, "deploy to cuber netes now");
    EXPECT_FALSE(run(support->hasLoadedTokenizer()));

    const ASRResult corrected = run(manager.transcribeSamples(spokenClip(), 16000, "en", vocabulary({"Kubernetes"})));
    EXPECT_EQ(corrected.text, "deploy to Kubernetes now");
    EXPECT_EQ(corrected.ctcDetectedTerms, std::vector<std::string>{"Kubernetes"});
    EXPECT_EQ(corrected.tokenTimings, plain.tokenTimings);
    EXPECT_EQ(corrected.duration, plain.duration);

    // The file path reads the audio again for the spotter, here from 48 kHz.
    const fs::path file = dir / "spoken.wav";
    const auto clip = spokenClip();
    const auto at48k = quill::audio::resampleMono(clip.data(), clip.size(), 16000, 48000, quill::audio::ResamplerQuality::standard);
    writeMonoSamplesToAudioFile(at48k, file, 48000);
    EXPECT_EQ(run(manager.transcribeFile(file, "en", vocabulary({"Kubernetes"}))).text, "deploy to Kubernetes now");

    // Past 30 s the samples go through a temporary file, which the spotter reads before it is removed.
    auto longClip = spokenClip();
    longClip.resize(480001, 0.0f);
    EXPECT_EQ(run(manager.transcribeSamples(longClip, 16000, "en", vocabulary({"Kubernetes"}))).text,
              "deploy to Kubernetes now");
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST_F(VocabularySupportTest, TheEngineFallsBackToTheUncorrectedRunWhenTheCtcDownloadFails) {
    auto asr = loadBatchRecognizer();
    auto dependencies = BrooksoundEngineAdapter::Dependencies::live();
    dependencies.loadManager = [asr, vocabularySupport = support](BrooksoundEngineAdapter::ModelLoadTarget,
                                                                   ModelDownloadProgressHandler) -> asio::awaitable<BrooksoundEngineAdapter::Manager> {
        co_return std::make_shared<BrookAsrManager>(asr, vocabularySupport);
    };
    auto adapter = std::make_shared<BrooksoundEngineAdapter>(std::make_shared<ModelCatalogStore>(dir / "db.sqlite"), dependencies);
    SampleTranscriptionRequest request;
    request.samples = spokenClip();
    request.target = ResolvedTranscriptionTarget::local("Brookworks/parakeet-tdt-0.6b-v2-coreml");
    request.languageCode = "en";
    request.customVocabulary = vocabulary({"Kubernetes"});
    EXPECT_EQ(run(adapter->transcribeSamples(request)).text, "deploy to cuber netes now");

    publishCtcFamily();
    EXPECT_EQ(run(adapter->transcribeSamples(request)).text, "deploy to Kubernetes now");
}
