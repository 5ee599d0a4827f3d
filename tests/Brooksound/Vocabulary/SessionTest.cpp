#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "../Models/FakeHub.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Vocabulary/VocabularyBoostingSession.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Support/AudioFixtures.hpp"
#include "Support/TempDir.hpp"
#include "TinyCtcFamily.hpp"

using namespace brooksound;
using namespace vocabtest;
namespace fs = std::filesystem;
using R = VocabularyRescorer;

namespace {

const std::string M = "\u2581";
const std::vector<std::string> kSpoken{M + "de", "ploy", M + "to", M + "ku", "ber", "net", "es", M + "now"};

// Word timings over clipOf(kSpoken): piece i sounds from 2000 + 6000 i for 4000 samples.
std::vector<TokenTiming> timings(const std::vector<std::pair<std::string, std::pair<int, int>>>& words,
                                 double offsetSeconds = 0) {
    std::vector<TokenTiming> out;
    for (const auto& [word, pieces] : words) {
        const double start = offsetSeconds + (2000.0 + 6000.0 * pieces.first) / 16000;
        const double end = offsetSeconds + (2000.0 + 6000.0 * pieces.second + 4000) / 16000;
        out.push_back({M + word, 0, start, end, 1.0f});
    }
    return out;
}

const std::vector<TokenTiming>& cuberNetes() {
    static const auto t = timings({{"deploy", {0, 1}}, {"to", {2, 2}}, {"cuber", {3, 4}}, {"netes", {5, 6}}, {"now", {7, 7}}});
    return t;
}

CustomVocabularyContext vocabularyOf(std::vector<CustomVocabularyTerm> terms, float minSimilarity = 0.52f) {
    return CustomVocabularyContext(std::move(terms), 0.5f, -12.0f, minSimilarity, 0.54f, 3);
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setApplicationSupportOverride(dir.path() / "Support");
        writeTinyCtcFamily(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m));
        models = CtcModels::loadDirectBlocking(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m),
                                               CtcModelVariant::ctc110m);
    }
    void TearDown() override { quill::setApplicationSupportOverride(std::nullopt); }

    quill::testing::TempDir dir{"wt-vocab-session-"};
    CtcModels models;
    std::vector<float> audio = clipOf(kSpoken).samples;
};

TEST_F(SessionTest, SplitWordsAreCorrectedAndTheTermReported) {
    audiotest::LogCapture logs;
    auto session = VocabularyBoostingSession::createBlocking(vocabularyOf({CustomVocabularyTerm("Kubernetes")}), models,
                                                             std::nullopt);
    EXPECT_EQ(logs.messages("VocabBoosting", quill::LogType::info),
              std::vector<std::string>{"Tokenized 1 vocabulary term(s) with the CTC tokenizer"});
    EXPECT_EQ(session.spotter.blankId, blankId());
    EXPECT_EQ(session.vocabulary.terms[0].ctcTokenIds->size(), 4u);

    auto out = session.rescoreBlocking("deploy to cuber netes now", cuberNetes(), audio);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "deploy to Kubernetes now");
    EXPECT_TRUE(out->wasModified);
    EXPECT_EQ(out->detectedTerms, std::vector<std::string>{"Kubernetes"});
    EXPECT_EQ(logs.messages("VocabBoosting", quill::LogType::info).back(), "Vocabulary rescoring applied 1 replacement(s)");
    // The replaced words are dictated text: not logged outside debug mode.
    EXPECT_TRUE(logs.messages("VocabBoosting", quill::LogType::debug).empty());

    // Already right: the text as given, nothing modified, the term detected.
    auto right = session.rescoreBlocking("deploy to Kubernetes now",
                                         timings({{"deploy", {0, 1}}, {"to", {2, 2}}, {"Kubernetes", {3, 6}}, {"now", {7, 7}}}),
                                         audio);
    ASSERT_TRUE(right);
    EXPECT_EQ(right->text, "deploy to Kubernetes now");
    EXPECT_FALSE(right->wasModified);
    EXPECT_EQ(right->detectedTerms, std::vector<std::string>{"Kubernetes"});

    // Audio that supports the recognized words: they are kept.
    auto spokenAsRecognized = clipOf({M + "de", "ploy", M + "to", M + "cu", "ber", M, "net", "es", M + "now"}).samples;
    auto kept = session.rescoreBlocking(
        "deploy to cuber netes now",
        timings({{"deploy", {0, 1}}, {"to", {2, 2}}, {"cuber", {3, 4}}, {"netes", {5, 7}}, {"now", {8, 8}}}),
        spokenAsRecognized);
    EXPECT_FALSE(kept && kept->wasModified);
    EXPECT_FALSE(session.rescoreBlocking("deploy", {}, audio));
    EXPECT_FALSE(session.rescoreBlocking("deploy", cuberNetes(), {}));
}

TEST_F(SessionTest, TermsWithCtcIdsNeedNoTokenizerPass) {
    auto ids = CtcTokenizer::loadBlocking(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m))->encode("Kubernetes");
    audiotest::LogCapture logs;
    auto session = VocabularyBoostingSession::createBlocking(
        vocabularyOf({CustomVocabularyTerm("Kubernetes", std::nullopt, std::nullopt, std::nullopt, ids)}), models,
        std::nullopt);
    EXPECT_TRUE(logs.messages("VocabBoosting", quill::LogType::info).empty());
    EXPECT_TRUE(session.rescorer.ctcTokenizer); // the rescorer's own load

    // No terms at all: a session that changes nothing.
    auto empty = VocabularyBoostingSession::createBlocking(vocabularyOf({}), models, std::nullopt);
    EXPECT_EQ(logs.messages("VocabBoosting", quill::LogType::error),
              std::vector<std::string>{"Vocabulary boosting configured with no usable terms; rescoring will be a no-op"});
    EXPECT_FALSE(empty.rescoreBlocking("deploy to cuber netes now", cuberNetes(), audio));

    // Without a tokenizer file the session cannot be made.
    fs::remove(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json");
    EXPECT_THROW(VocabularyBoostingSession::createBlocking(vocabularyOf({CustomVocabularyTerm("Kubernetes")}), models,
                                                           std::nullopt),
                 CtcTokenizer::Error);
}

TEST_F(SessionTest, SizeRuleAndVocabularyThreshold) {
    for (const auto& [count, similarity] : std::vector<std::pair<int, float>>{{10, 0.5f}, {11, 0.55f}, {101, 0.6f}}) {
        std::vector<CustomVocabularyTerm> terms;
        for (int i = 0; i < count; ++i) terms.emplace_back("term" + std::to_string(i));
        auto session = VocabularyBoostingSession::createBlocking(vocabularyOf(terms), models, std::nullopt);
        EXPECT_FLOAT_EQ(session.vocabSizeConfig.minSimilarity, similarity) << count;
        EXPECT_FLOAT_EQ(session.vocabSizeConfig.cbw, 4.5f) << count;
    }
    // "cu berne" is 0.6 from "Kubernetes": enough under 0.52 and 0.3 (the size rule's 0.5 then), not under 0.7.
    R::Config noRescue = VocabularyBoostingSession::defaultRescorerConfig();
    noRescue.spotterRescueEnabled = false;
    auto words = timings({{"deploy", {0, 1}}, {"to", {2, 2}}, {"cu", {3, 3}}, {"berne", {4, 6}}, {"now", {7, 7}}});
    for (const auto& [minSimilarity, corrected] : std::vector<std::pair<float, bool>>{{0.52f, true}, {0.7f, false}, {0.3f, true}}) {
        auto session = VocabularyBoostingSession::createBlocking(
            vocabularyOf({CustomVocabularyTerm("Kubernetes")}, minSimilarity), models, noRescue);
        auto out = session.rescoreBlocking("deploy to cu berne now", words, audio);
        ASSERT_TRUE(out) << minSimilarity;
        EXPECT_EQ(out->wasModified, corrected) << minSimilarity;
        EXPECT_EQ(out->text, corrected ? "deploy to Kubernetes now" : "deploy to cu berne now") << minSimilarity;
    }
}

TEST_F(SessionTest, DetectedTermsAreDeduplicatedIgnoringCase) {
    auto session = VocabularyBoostingSession::createBlocking(
        vocabularyOf({CustomVocabularyTerm("kubernetes"), CustomVocabularyTerm("KUBERNETES")}), models, std::nullopt);
    auto out = session.rescoreBlocking("deploy to cuber netes now", cuberNetes(), audio);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->detectedTerms, std::vector<std::string>{"kubernetes"});
}

TEST_F(SessionTest, AFailingSpotterGivesNothing) {
    TinyCtcOptions broken;
    broken.encoderOutputName = "logits_out";
    const fs::path folder = dir.path() / "broken";
    writeTinyCtcFamily(folder, broken);
    auto brokenModels = CtcModels::loadDirectBlocking(folder, CtcModelVariant::ctc110m);
    auto session = VocabularyBoostingSession::createBlocking(vocabularyOf({CustomVocabularyTerm("Kubernetes")}),
                                                             brokenModels, std::nullopt);
    audiotest::LogCapture logs;
    EXPECT_FALSE(session.rescoreBlocking("deploy to cuber netes now", cuberNetes(), audio));
    EXPECT_EQ(logs.messages("VocabBoosting", quill::LogType::error),
              std::vector<std::string>{"Vocabulary rescoring failed: ASR processing failed: Missing CTC head output from "
                                       "encoder model (expected ctc_head_raw_output or ctc_head_output)"});
}

TEST(SessionConfigTest, DefaultRescorerConfiguration) {
    auto env = [](std::map<std::string, std::string> values) -> ContextBiasingConstants::Environment {
        return [values](const std::string& name) -> std::optional<std::string> {
            auto it = values.find(name);
            return it == values.end() ? std::nullopt : std::optional(it->second);
        };
    };
    auto c = VocabularyBoostingSession::rescorerConfigFromEnvironment(
        env({{"BROOK_SPOTTER_RESCUE", "No"}, {"BROOK_SPOTTER_MIN_SIM", "0.9"}, {"BROOK_CBW_TAPER_EXP", "3"}}));
    EXPECT_EQ(c.shortTermCbwTaperPivot, 1);
    EXPECT_FLOAT_EQ(c.shortTermCbwTaperExponent, 3.0f);
    EXPECT_FALSE(c.spotterRescueEnabled);
    EXPECT_FLOAT_EQ(c.spotterRescueMinSimilarity, 0.3f); // fixed, not read
    EXPECT_FLOAT_EQ(c.spotterRescueMultiWordMinSimilarity, 0.5f);
}

// The clip at 44.1 kHz in two equal channels: pieces of 0.25 s with 0.125 s of silence around them.
void writeStereoClip(const fs::path& path, const std::vector<std::string>& spoken) {
    const int rate = 44100;
    std::vector<float> mono;
    auto silence = [&](double seconds) { mono.insert(mono.end(), size_t(std::lround(seconds * rate)), 0.0f); };
    silence(0.125);
    for (const auto& piece : spoken) {
        const size_t n = size_t(std::lround(0.25 * rate)), start = mono.size();
        for (size_t i = 0; i < n; ++i)
            mono.push_back(float(0.5 * std::sin(2 * std::numbers::pi * asrtest::toneFrequency(toneOf(piece)) *
                                                double(start + i) / rate)));
        silence(0.125);
    }
    const float* planes[2] = {mono.data(), mono.data()};
    quill::audio::AudioFileWriter writer(path, {"wav", "pcm_f32le", rate, 2});
    writer.writePlanar(planes, mono.size());
    writer.finish();
}

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setApplicationSupportOverride(dir.path() / "Support");
        const fs::path source = dir.path() / "source";
        writeTinyCtcFamily(source);
        hub.addFolder(repoRepositoryId(Repo::parakeetCtc110m), "main", source);
    }
    void TearDown() override { quill::setApplicationSupportOverride(std::nullopt); }

    quill::testing::TempDir dir{"wt-vocab-e2e-"};
    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
};

TEST_F(EndToEndTest, APlainTextVocabularyCorrectsARecording) {
    const fs::path file = dir.path() / "vocabulary.txt";
    std::ofstream(file) << "# product words\nKubernetes\n";
    auto [vocabulary, models] = asrtest::await(
        CustomVocabularyContext::loadWithCtcTokenization(file.string(), CtcModelVariant::ctc110m));
    ASSERT_EQ(vocabulary.terms.size(), 1u);
    EXPECT_EQ(vocabulary.terms[0].ctcTokenIds->size(), 4u);
    EXPECT_TRUE(CtcModels::modelsExist(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m)));

    auto session = asrtest::await(VocabularyBoostingSession::create(vocabulary, models));
    const fs::path wav = dir.path() / "clip.wav";
    writeStereoClip(wav, kSpoken);
    const auto audio = AudioConverter().resampleAudioFile(wav);
    // Pieces at 0.125 + 0.375 i seconds, 0.25 s long.
    auto at = [](int first, int last) { return std::make_pair(0.125 + 0.375 * first, 0.125 + 0.375 * last + 0.25); };
    std::vector<TokenTiming> tokens;
    for (const auto& [word, span] : std::vector<std::pair<std::string, std::pair<double, double>>>{
             {"deploy", at(0, 1)}, {"to", at(2, 2)}, {"cuber", at(3, 4)}, {"netes", at(5, 6)}, {"now", at(7, 7)}})
        tokens.push_back({M + word, 0, span.first, span.second, 1.0f});

    auto out = asrtest::await(session.rescore("deploy to cuber netes now", tokens, audio));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "deploy to Kubernetes now");
    ASSERT_EQ(out->replacements.size(), 1u);
    EXPECT_EQ(out->replacements[0].originalWord, "cuber netes");
    EXPECT_TRUE(out->replacements[0].reason.starts_with("CTC-vs-CTC (multi-word): 'Kubernetes'="));
    EXPECT_NE(out->replacements[0].reason.find(" > 'cuber netes'="), std::string::npos);
    EXPECT_EQ(out->detectedTerms, std::vector<std::string>{"Kubernetes"});

    // The evidence of the same pass names the candidate and where it is in the text.
    auto spotted = session.spotter.spotKeywordsBlocking(audio, session.vocabulary);
    auto evidence = session.rescorer.collectCandidateEvidence("deploy to cuber netes now", tokens, spotted.logProbs,
                                                              spotted.frameDuration, 4.5f, 0.5, 0.52f);
    ASSERT_FALSE(evidence.candidates.empty());
    EXPECT_EQ(evidence.candidates[0].basePhrase, "cuber netes");
    EXPECT_EQ(evidence.candidates[0].baseTextUTF8Range, (IndexRange{10, 21}));
    EXPECT_EQ(evidence.candidates[0].legacyOutcome, R::LegacyApplicationOutcome::applied);

    // A recording without the term: nothing to report.
    const fs::path plain = dir.path() / "plain.wav";
    writeStereoClip(plain, {M + "de", "ploy", M + "to", M + "now"});
    std::vector<TokenTiming> plainTokens{{M + "deploy", 0, at(0, 1).first, at(0, 1).second, 1.0f},
                                         {M + "to", 0, at(2, 2).first, at(2, 2).second, 1.0f},
                                         {M + "now", 0, at(3, 3).first, at(3, 3).second, 1.0f}};
    EXPECT_FALSE(asrtest::await(session.rescore("deploy to now", plainTokens, AudioConverter().resampleAudioFile(plain))));
}

TEST_F(SessionTest, LongRecordingsTakeTheChunkedPath) {
    auto session = VocabularyBoostingSession::createBlocking(vocabularyOf({CustomVocabularyTerm("Kubernetes")}), models,
                                                             std::nullopt);
    // 40 s: silence, then the sentence from 30 s on.
    std::vector<float> longAudio(size_t(16000 * 30), 0.0f);
    longAudio.insert(longAudio.end(), audio.begin(), audio.end());
    longAudio.resize(size_t(16000 * 40), 0.0f);
    auto out = session.rescoreBlocking("deploy to cuber netes now",
                                       timings({{"deploy", {0, 1}}, {"to", {2, 2}}, {"cuber", {3, 4}}, {"netes", {5, 6}},
                                                {"now", {7, 7}}},
                                               30.0),
                                       longAudio);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "deploy to Kubernetes now");
    auto spotted = session.spotter.spotKeywordsBlocking(longAudio, session.vocabulary);
    ASSERT_EQ(spotted.detections.size(), 1u);
    EXPECT_NEAR(spotted.detections[0].endTime, 30.0 + (2000.0 + 6000 * 6 + 4000) / 16000, 0.1);
}

} // namespace
