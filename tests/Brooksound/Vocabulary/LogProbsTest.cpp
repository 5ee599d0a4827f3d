#include <gtest/gtest.h>

#include <cmath>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/Vocabulary/CtcKeywordSpotter.hpp"
#include "Brooksound/Vocabulary/CtcModels.hpp"
#include "Brooksound/Vocabulary/CtcTokenizer.hpp"
#include "Support/AudioFixtures.hpp"
#include "Support/TempDir.hpp"
#include "TinyCtcFamily.hpp"

using namespace brooksound;
using namespace vocabtest;
namespace fs = std::filesystem;

namespace {

class LogProbsTest : public ::testing::Test {
protected:
    CtcKeywordSpotter spotter(const TinyCtcOptions& options = {}) {
        const fs::path folder = dir.path() / ("family" + std::to_string(counter++));
        writeTinyCtcFamily(folder, options);
        auto models = CtcModels::loadDirectBlocking(folder, CtcModelVariant::ctc110m);
        return CtcKeywordSpotter(models, int64_t(models.vocabulary.size()));
    }
    static int64_t argmax(const std::vector<float>& row) {
        return int64_t(std::max_element(row.begin(), row.end()) - row.begin());
    }
    quill::testing::TempDir dir{"wt-vocab-logprobs-"};
    int counter = 0;
};

TEST_F(LogProbsTest, ShortAudioIsTrimmedToItsFrames) {
    auto s = spotter();
    auto half = s.computeLogProbs(asrtest::ToneClip().tone(toneOf("ber"), 8000).samples);
    EXPECT_EQ(half.totalFrames, 7);
    EXPECT_EQ(half.logProbs.size(), 7u);
    EXPECT_NEAR(half.frameDuration, 8000.0 / 7 / 16000, 1e-9);
    EXPECT_EQ(half.audioSamplesUsed, 8000);
    ASSERT_EQ(half.logProbs[3].size(), size_t(blankId() + 1));
    EXPECT_EQ(argmax(half.logProbs[3]), idOf("ber"));
    double total = 0;
    for (float x : half.logProbs[3]) total += std::exp(double(x));
    EXPECT_NEAR(total, 1.0, 1e-4);

    auto one = s.computeLogProbs({0.0f});
    EXPECT_EQ(one.totalFrames, 1);
    EXPECT_EQ(argmax(one.logProbs[0]), blankId());

    auto full = s.computeLogProbs(std::vector<float>(240000, 0.0f));
    EXPECT_EQ(full.totalFrames, 188);
    EXPECT_NEAR(full.frameDuration, 240000.0 / 188 / 16000, 1e-9);
}

TEST_F(LogProbsTest, LongAudioIsJoinedFromOverlappingChunks) {
    auto s = spotter();
    // 240001 samples: a full window plus a 32001-sample chunk whose first 25 rows are averaged in.
    auto clip = asrtest::ToneClip().silence(238000).tone(toneOf("net"), 2001);
    auto joined = s.computeLogProbsChunked(clip.samples);
    EXPECT_EQ(joined.totalFrames, 188 + 26 - 25);
    EXPECT_EQ(joined.audioSamplesUsed, 240001);
    EXPECT_NEAR(joined.frameDuration, 240000.0 / 188 / 16000, 1e-9);
    // The tone at the very end is in the rows the second chunk appended.
    EXPECT_EQ(argmax(joined.logProbs[joined.logProbs.size() - 2]), idOf("net"));
    EXPECT_EQ(argmax(joined.logProbs[100]), blankId());

    audiotest::LogCapture logs;
    s.debugMode = true;
    s.computeLogProbsChunked(clip.samples);
    auto lines = logs.messages("CtcKeywordSpotter", quill::LogType::debug);
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("Number of chunks: 2"));
    EXPECT_TRUE(has("  Chunk 2/2: samples [208000-240001] = [13.00-15.00s]"));
    EXPECT_TRUE(has("Overlap frames averaged: 25 per boundary"));
    EXPECT_TRUE(has("Log-probs: 26 frames (total: 188), vocab size: 41"));
}

TEST_F(LogProbsTest, FeatureVariantsGiveTheSameMatrix) {
    auto clip = clipOf({"\u2581de", "ploy"}).samples;
    auto reference = spotter().computeLogProbs(clip);
    struct Case {
        const char* name;
        TinyCtcOptions options;
    };
    TinyCtcOptions f16, rank4Mel, rank4Out, normalized, both;
    f16.audioF16Rank1 = true;
    rank4Mel.melRank4 = true;
    rank4Out.encoderRank4 = true;
    normalized.onlyNormalizedOutput = true;
    both.bothOutputs = true;
    for (const auto& c : std::vector<Case>{{"f16 audio", f16}, {"rank-4 mel", rank4Mel}, {"rank-4 output", rank4Out},
                                           {"normalized output", normalized}, {"raw preferred", both}}) {
        auto m = spotter(c.options).computeLogProbs(clip);
        ASSERT_EQ(m.totalFrames, reference.totalFrames) << c.name;
        for (size_t t = 0; t < m.logProbs.size(); ++t)
            for (size_t v = 0; v < m.logProbs[t].size(); ++v)
                ASSERT_NEAR(m.logProbs[t][v], reference.logProbs[t][v], c.options.audioF16Rank1 ? 0.05 : 1e-3)
                    << c.name << " row " << t << " id " << v;
    }
}

TEST_F(LogProbsTest, BlankBiasLowersTheBlankColumn) {
    auto s = spotter();
    auto clip = clipOf({"es"}).samples;
    auto plain = s.computeLogProbs(clip);
    s.blankBias = 1.5f;
    auto biased = s.computeLogProbs(clip);
    for (size_t t = 0; t < plain.logProbs.size(); ++t) {
        EXPECT_FLOAT_EQ(biased.logProbs[t][size_t(blankId())], plain.logProbs[t][size_t(blankId())] - 1.5f);
        EXPECT_FLOAT_EQ(biased.logProbs[t][0], plain.logProbs[t][0]);
    }
}

TEST_F(LogProbsTest, ErrorTexts) {
    struct Case {
        const char* name;
        TinyCtcOptions options;
        std::string message;
    };
    TinyCtcOptions noFeatures, zeroLength, noHead, rank2;
    noFeatures.melFeaturesName = "features";
    zeroLength.zeroMelLength = true;
    noHead.encoderOutputName = "logits_out";
    rank2.encoderRank2 = true;
    const std::vector<Case> cases{
        {"features", noFeatures, "ASR processing failed: Missing melspectrogram_features from CTC MelSpectrogram model"},
        {"length", zeroLength, "ASR processing failed: Invalid mel_length for CTC encoder input"},
        {"head", noHead,
         "ASR processing failed: Missing CTC head output from encoder model (expected ctc_head_raw_output or "
         "ctc_head_output)"},
        {"rank", rank2, "ASR processing failed: Unexpected CTC output rank: [188, 41]"},
    };
    for (const auto& c : cases) {
        try {
            spotter(c.options).computeLogProbs({0.1f, 0.2f});
            ADD_FAILURE() << c.name;
        } catch (const ASRError& e) {
            EXPECT_EQ(e.kind(), ASRError::Kind::processingFailed) << c.name;
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
}

TEST_F(LogProbsTest, SpottingFindsTheTermWhereItIsSpoken) {
    auto s = spotter();
    auto tokenizer = CtcTokenizer::loadBlocking(dir.path() / "family0");
    CustomVocabularyContext vocabulary({CustomVocabularyTerm("Kubernetes", std::nullopt, std::nullopt, std::nullopt,
                                                             tokenizer->encode("Kubernetes"))},
                                       0.5f, -12.0f, 0.52f, 0.54f, 3);
    // Empty audio runs no model: a spotter without models answers all the same.
    EXPECT_TRUE(CtcKeywordSpotter(CtcModels{}, 40).spotKeywordsBlocking({}, vocabulary).logProbs.empty());

    auto clip = clipOf({"\u2581de", "ploy", "\u2581to", "\u2581ku", "ber", "net", "es", "\u2581now"});
    auto found = s.spotKeywordsBlocking(clip.samples, vocabulary);
    ASSERT_EQ(found.detections.size(), 1u);
    // The term's tones start after one gap and three tone-and-gap steps: 2000 + 3 × 6000 samples. The
    // best path enters the first token at its last frame, so the start may lag by up to one tone (0.25 s).
    EXPECT_NEAR(found.detections[0].startTime, 20000.0 / 16000 + 0.125, 0.125);
    EXPECT_NEAR(found.detections[0].endTime, (20000.0 + 4 * 6000 - 2000) / 16000, 0.1);

    // 40 s: the chunked path places the term at its true time.
    asrtest::ToneClip longClip;
    longClip.silence(16000 * 30);
    for (const auto* piece : {"\u2581ku", "ber", "net", "es"}) longClip.tone(toneOf(piece), 4000).silence(2000);
    longClip.silence(16000 * 40 - int64_t(longClip.samples.size()));
    auto late = s.spotKeywordsBlocking(longClip.samples, vocabulary);
    ASSERT_EQ(late.detections.size(), 1u);
    EXPECT_NEAR(late.detections[0].startTime, 30.0 + 0.125, 0.125);
    EXPECT_NEAR(late.detections[0].endTime, 30.0 + (4 * 6000 - 2000) / 16000.0, 0.1);
    EXPECT_NEAR(late.totalFrames * late.frameDuration, 40.0, 0.2);
}

} // namespace
