#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <random>

#include "Brooksound/ASR/EncoderDecoder/CoherePipeline.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/MLRuntime/Float16.hpp"
#include "Support/TempDir.hpp"
#include "../Models/FakeHub.hpp"
#include "TinyEncDecFamily.hpp"

using namespace brooksound;
using namespace encdectest;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
using Language = CohereAsrConfig::Language;
namespace fs = std::filesystem;

namespace {

CohereMelSpectrogram::Config melConfig(int window) {
    auto c = CoherePipeline::defaultMelConfig();
    c.winLength = window;
    return c;
}

// Successors of a chain from the last prompt token 13: first, first + 1, ... then the end token, or
// a cycle over 20...62 for ever when length < 0 (63 is the tiny decoder's hand-over alarm).
std::vector<int> cohereChain(int first, int length) {
    std::vector<int> next(kCohereVocab, 3);
    if (length < 0) {
        next[13] = 20;
        for (int id = 20; id < 63; ++id) next[size_t(id)] = id + 1 < 63 ? id + 1 : 20;
        return next;
    }
    int current = 13;
    for (int k = 0; k < length; ++k) {
        next[size_t(current)] = first + k;
        current = first + k;
    }
    next[size_t(current)] = 3;
    return next;
}

std::vector<int64_t> range(int64_t first, int64_t count) {
    std::vector<int64_t> v;
    for (int64_t i = 0; i < count; ++i) v.push_back(first + i);
    return v;
}

} // namespace

// ---- Configuration

TEST(CohereConfigTest, LanguagesPromptAndErrors) {
    EXPECT_EQ(CohereAsrConfig::promptTokens(Language::german), (std::vector<int>{13764, 7, 4, 16, 76, 76, 5, 9, 11, 13}));
    EXPECT_EQ(CohereAsrConfig::promptTokens(Language::korean)[4], 110);
    const auto& all = CohereAsrConfig::allLanguages();
    ASSERT_EQ(all.size(), 14u);
    EXPECT_EQ(all.front(), Language::english);
    EXPECT_EQ(all.back(), Language::korean);
    for (Language l : all) EXPECT_EQ(CohereAsrConfig::languageFromRawValue(CohereAsrConfig::rawValue(l)), l);
    EXPECT_EQ(CohereAsrConfig::languageFromRawValue("el"), Language::greek);
    EXPECT_EQ(CohereAsrConfig::displayName(Language::greek), "Greek");
    for (const char* bad : {"gr", "EN", "en-US", ""}) EXPECT_FALSE(CohereAsrConfig::languageFromRawValue(bad)) << bad;

    EXPECT_STREQ(CohereAsrError::invalidInput("Audio too short to extract mel features").what(),
                 "Invalid input: Audio too short to extract mel features");
    EXPECT_STREQ(CohereAsrError::modelNotFound("x").what(), "Model not found: x");
    EXPECT_STREQ(CohereAsrError::encodingFailed("x").what(), "Encoding failed: x");
    EXPECT_STREQ(CohereAsrError::decodingFailed("x").what(), "Decoding failed: x");
    EXPECT_STREQ(CohereAsrError::generationFailed("x").what(), "Generation failed: x");
}

// ---- Mel front end

namespace {

// The whole front end in double precision with a direct DFT (the filterbank taken from the extractor).
std::vector<std::vector<double>> referenceMel(const CohereMelSpectrogram& mel, const std::vector<float>& x) {
    const auto& c = mel.config();
    const int N = mel.nFFT(), hop = c.hopLength, bins = N / 2 + 1;
    std::vector<double> y(x.begin(), x.end());
    for (size_t i = y.size(); i-- > 1;) y[i] = double(x[i]) - double(c.preemph) * double(x[i - 1]);
    std::vector<double> z(size_t(N / 2), 0.0);
    z.insert(z.end(), y.begin(), y.end());
    z.insert(z.end(), size_t(N / 2), 0.0);
    const int F = (int(z.size()) - N) / hop + 1;
    const int valid = int(x.size()) / hop;
    std::vector<std::vector<double>> out(size_t(c.nMels), std::vector<double>(size_t(F), 0.0));
    for (int f = 0; f < F; ++f) {
        std::vector<double> power(static_cast<size_t>(bins));
        for (int k = 0; k < bins; ++k) {
            std::complex<double> sum = 0;
            for (int j = 0; j < N; ++j)
                sum += z[size_t(f * hop + j)] * double(mel.paddedWindow()[size_t(j)]) *
                       std::polar(1.0, -2 * std::numbers::pi * double(j) * double(k) / double(N));
            power[size_t(k)] = std::pow(std::abs(sum), double(c.magPower));
        }
        for (int m = 0; m < c.nMels; ++m) {
            double e = 0;
            for (int k = 0; k < bins; ++k) e += double(mel.melFilter()[size_t(m)][size_t(k)]) * power[size_t(k)];
            out[size_t(m)][size_t(f)] = std::log(double(c.logZeroGuard) + e);
        }
    }
    for (auto& band : out) {
        if (valid > 1) {
            double mean = 0, sq = 0;
            for (int f = 0; f < valid; ++f) mean += band[size_t(f)];
            mean /= valid;
            for (int f = 0; f < valid; ++f) sq += (band[size_t(f)] - mean) * (band[size_t(f)] - mean);
            const double d = double(c.cmvnEpsilon) + std::sqrt(sq / (valid - 1));
            for (int f = 0; f < valid; ++f) band[size_t(f)] = (band[size_t(f)] - mean) / d;
        }
        for (int f = std::max(valid, 0); f < F; ++f) band[size_t(f)] = 0;
    }
    return out;
}

} // namespace

TEST(CohereMelTest, MatchesADirectDoublePrecisionTransform) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> x(3200);
    for (size_t i = 0; i < x.size(); ++i) x[i] = noise(rng) + 0.3f * float(std::sin(0.05 * double(i)));
    for (int window : {400, 512}) {
        CohereMelSpectrogram mel(melConfig(window));
        ASSERT_EQ(mel.nFFT(), 512);
        auto out = mel.compute(x);
        auto want = referenceMel(mel, x);
        ASSERT_EQ(out.mel.size(), 128u);
        ASSERT_EQ(out.mel[0].size(), want[0].size());
        EXPECT_EQ(out.validFrames, 20);
        double worst = 0;
        for (size_t m = 0; m < want.size(); ++m)
            for (size_t f = 0; f < want[m].size(); ++f)
                worst = std::max(worst, std::abs(double(out.mel[m][f]) - want[m][f]) / std::max(1.0, std::abs(want[m][f])));
        EXPECT_LT(worst, 1e-4) << "window " << window;
    }
}

TEST(CohereMelTest, FramesWindowAndFilterbank) {
    CohereMelSpectrogram mel(melConfig(400));
    struct Case {
        size_t samples;
        size_t frames;
        int64_t valid;
    } cases[] = {{160, 2, 1}, {480, 4, 3}, {100, 1, 0}, {0, 1, 0}};
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (const auto& c : cases) {
        std::vector<float> x(c.samples);
        for (auto& v : x) v = u(rng);
        auto out = mel.compute(x);
        ASSERT_EQ(out.mel[0].size(), c.frames) << c.samples;
        EXPECT_EQ(out.validFrames, c.valid);
        EXPECT_EQ(mel.frameCount(int64_t(c.samples)), c.valid);
        for (const auto& band : out.mel)
            for (size_t f = size_t(c.valid); f < c.frames; ++f) ASSERT_EQ(band[f], 0.0f) << c.samples << " frame " << f;
        if (c.valid > 1) {
            // Normalized over the valid frames: each band's mean is 0.
            for (const auto& band : out.mel) {
                double sum = 0;
                for (int64_t f = 0; f < c.valid; ++f) sum += band[size_t(f)];
                ASSERT_NEAR(sum, 0.0, 1e-4);
            }
        }
        if (c.valid == 1) EXPECT_NE(out.mel[5][0], 0.0f); // one frame is not normalized
    }
    EXPECT_EQ(mel.frameCount(-5), 0);

    // Window 400 sits in the middle of 512 with 56 zeros on each side; 401 leaves the odd zero at the end.
    const auto& w = mel.paddedWindow();
    ASSERT_EQ(w.size(), 512u);
    for (int i = 0; i < 56; ++i) ASSERT_EQ(w[size_t(i)], 0.0f);
    for (int i = 456; i < 512; ++i) ASSERT_EQ(w[size_t(i)], 0.0f);
    EXPECT_NEAR(w[56 + 199], 1.0f, 1e-4f);
    EXPECT_GT(w[57], 0.0f);
    CohereMelSpectrogram odd(melConfig(401));
    EXPECT_EQ(odd.paddedWindow()[54], 0.0f);
    EXPECT_GT(odd.paddedWindow()[56], 0.0f); // the window's own first value (0) sits at 55
    EXPECT_GT(odd.paddedWindow()[454], 0.0f);
    EXPECT_EQ(odd.paddedWindow()[456], 0.0f);
    CohereMelSpectrogram full(melConfig(512));
    EXPECT_GT(full.paddedWindow()[1], 0.0f);
    EXPECT_NEAR(full.paddedWindow()[511], 0.0f, 1e-6f);

    const auto& bank = mel.melFilter();
    ASSERT_EQ(bank.size(), 128u);
    for (const auto& row : bank) ASSERT_EQ(row.size(), 257u);
    EXPECT_EQ(bank[0][0], 0.0f); // the first band rises from 0 Hz
    EXPECT_GT(bank[0][1], 0.0f);
    EXPECT_EQ(bank[0][10], 0.0f);
    EXPECT_GT(bank[127][255], 0.0f);
}

TEST(CohereMelTest, ConstantBandsNormalizeToZeroAndPreEmphasis) {
    CohereMelSpectrogram mel(melConfig(400));
    auto silent = mel.compute(std::vector<float>(1600, 0.0f));
    for (const auto& band : silent.mel)
        for (float v : band) ASSERT_EQ(v, 0.0f);

    // Without pre-emphasis a step input differs from its emphasized form; a single sample is never filtered.
    auto plain = melConfig(400);
    plain.preemph = 0.0f;
    CohereMelSpectrogram flat(plain);
    std::vector<float> step(800, 0.5f);
    EXPECT_NE(flat.compute(step).mel[0][2], mel.compute(step).mel[0][2]);
    std::vector<float> one = {0.7f};
    auto a = flat.compute(one), b = mel.compute(one);
    EXPECT_EQ(a.mel, b.mel);
}

TEST(CohereMelTest, ConfigurationsThatCannotRunAreRefused) {
    struct Case {
        int hop, window, mels;
    } cases[] = {{0, 400, 128}, {-1, 400, 128}, {160, 0, 128}, {160, 400, 0}, {160, 1 << 30, 128}};
    for (const auto& c : cases) {
        auto config = melConfig(c.window);
        config.hopLength = c.hop;
        config.nMels = c.mels;
        EXPECT_THROW(CohereMelSpectrogram{config}, CohereMelSpectrogram::ConfigurationError) << c.hop << " " << c.window;
    }
    EXPECT_NO_THROW(CohereMelSpectrogram{melConfig(1)});
}

// ---- Decoder loop helpers

TEST(CohereDecoderTest, MasksInTheCacheType) {
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64}) {
        auto v2 = CoherePipeline::selfAttentionMask(5, true, type);
        ASSERT_EQ(v2->shape(), (std::vector<int64_t>{1, 1, 1, 108}));
        EXPECT_EQ(v2->dataType(), type);
        auto values = v2->toFloats();
        for (int t = 0; t < 108; ++t) ASSERT_EQ(values[size_t(t)], t <= 5 ? 0.0f : -10000.0f) << t;
        auto v1 = CoherePipeline::selfAttentionMask(5, false, type);
        EXPECT_EQ(v1->shape(), (std::vector<int64_t>{1, 1, 1, 6}));
        for (float v : v1->toFloats()) EXPECT_EQ(v, 0.0f);
        auto last = CoherePipeline::selfAttentionMask(107, true, type)->toFloats();
        for (float v : last) EXPECT_EQ(v, 0.0f);

        auto cross = CoherePipeline::crossAttentionMask(438, 300, type)->toFloats();
        ASSERT_EQ(cross.size(), 438u);
        for (int t = 0; t < 438; ++t) ASSERT_EQ(cross[size_t(t)], t < 300 ? 0.0f : -10000.0f) << t;
        for (float v : CoherePipeline::crossAttentionMask(438, 438, type)->toFloats()) ASSERT_EQ(v, 0.0f);
    }
    // -10000 in half precision is exact.
    auto half = CoherePipeline::crossAttentionMask(4, 1, MLMultiArrayDataType::float16);
    EXPECT_EQ(half->data<uint16_t>()[3], quill::ml::floatToHalf(-10000.0f));
}

TEST(CohereDecoderTest, RepetitionPenaltyAndNgramBan) {
    std::vector<float> scores = {4.0f, -4.0f, 1.0f, 0.0f};
    CoherePipeline::applyRepetitionPenalty(scores, {0, 1, 1, 9, -2}, 2.0f);
    EXPECT_EQ(scores, (std::vector<float>{2.0f, -8.0f, 1.0f, 0.0f})); // each id once, invalid ids ignored
    auto untouched = scores;
    CoherePipeline::applyRepetitionPenalty(scores, {0, 1}, 1.0f);
    CoherePipeline::applyRepetitionPenalty(scores, {}, 2.0f);
    CoherePipeline::blockRepeatedNgrams(scores, {0, 1}, 0);
    EXPECT_EQ(scores, untouched);

    const float ban = -1e9f;
    struct Case {
        std::vector<int64_t> context;
        int size;
        std::vector<int64_t> banned;
    } cases[] = {
        {{5, 1, 2}, 1, {5, 1, 2}},                // every fed id
        {{1, 2, 1}, 2, {2}},                      // prefix (1) was followed by 2
        {{1, 2, 3, 1, 2}, 3, {3}},                // prefix (1, 2) was followed by 3
        {{1, 2, 3, 1, 2}, 2, {3}},                // prefix (2) was followed by 3
        {{1, 2, 3}, 2, {}},                       // prefix (3) never seen before
        {{4, 4, 4}, 2, {4}},
        {{1}, 3, {}},                             // too short for the prefix
        {{7, 99}, 1, {7}},                        // ids outside the scores are skipped
    };
    for (const auto& c : cases) {
        std::vector<float> s(8, 1.0f);
        CoherePipeline::blockRepeatedNgrams(s, c.context, c.size);
        for (int64_t id = 0; id < 8; ++id) {
            const bool want = std::find(c.banned.begin(), c.banned.end(), id) != c.banned.end();
            EXPECT_EQ(s[size_t(id)] == ban, want) << "size " << c.size << " id " << id;
        }
    }
}

TEST(CohereDetokenizerTest, BytesSpecialTokensAndMarks) {
    const CoherePipeline::Vocabulary vocab = {
        {10, "\xE2\x96\x81Hello"}, {11, "\xE2\x96\x81world"}, {12, "<0xC3>"}, {13, "<0xA9>"}, {14, "<0xZZ>"},
        {15, "<|en|>"}, {16, ""}, {2, "\xE2\x96\x81two"}, {4, "four"}, {17, "<0x41>"}};
    struct Case {
        std::vector<int64_t> ids;
        std::string text;
    } cases[] = {
        {{10, 11, 12, 13}, "Hello world\xC3\xA9"},
        {{10, 12}, "Hello\xEF\xBF\xBD"},
        {{12, 13, 10}, "\xC3\xA9 Hello"},
        {{14}, "<0xZZ>"},
        {{0, 1, 2, 3, 4, 15, 16, 10}, "Hello"},
        {{99, 17, 17}, "AA"},
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CoherePipeline::detokenize(c.ids, vocab), c.text);
    EXPECT_EQ(CoherePipeline::parseByteToken("<0xff>"), uint8_t(255));
    EXPECT_EQ(CoherePipeline::parseByteToken("<0x0A>"), uint8_t(10));
    for (const char* other : {"<0xZZ>", "<0x1>", "<0x123>", "0xAB", "<0xAB"}) EXPECT_FALSE(CoherePipeline::parseByteToken(other));
}

TEST(CohereDetokenizerTest, VocabularyFile) {
    quill::testing::TempDir dir;
    std::ofstream(dir.path() / "vocab.json") << R"({"5": "a", "x": "dropped", "+6": "b", "-1": "c"})";
    quill::testing::LogCapture logs;
    auto vocab = CoherePipeline::loadVocabulary(dir.path());
    EXPECT_EQ(vocab, (CoherePipeline::Vocabulary{{5, "a"}, {6, "b"}, {-1, "c"}}));
    EXPECT_TRUE(logs.contains("Loaded vocabulary with 3 tokens"));
    for (const char* bad : {R"(["a", "b"])", R"({"1": 2})"}) {
        std::ofstream(dir.path() / "vocab.json") << bad;
        try {
            CoherePipeline::loadVocabulary(dir.path());
            ADD_FAILURE() << bad;
        } catch (const CohereAsrError& e) {
            EXPECT_EQ(e.kind(), CohereAsrError::Kind::modelNotFound);
            EXPECT_STREQ(e.what(), "Model not found: Invalid vocab.json format");
        }
    }
    std::ofstream(dir.path() / "vocab.json") << "{not json";
    EXPECT_ANY_THROW(CoherePipeline::loadVocabulary(dir.path()));
    fs::remove(dir.path() / "vocab.json");
    EXPECT_ANY_THROW(CoherePipeline::loadVocabulary(dir.path()));
}

// ---- The loop and the pipeline on the tiny family

namespace {

class CohereModelTest : public ::testing::Test {
protected:
    CoherePipeline::LoadedModels load(const CohereFamily& family, const std::string& name) {
        const fs::path folder = dir.path() / name;
        writeCohereFolder(folder, family);
        const auto variant = family.fixedLengthMask ? CoherePipeline::DecoderVariant::v2 : CoherePipeline::DecoderVariant::v1;
        return CoherePipeline::loadModelsBlocking(folder, folder, folder, variant, quill::ml::MLComputeUnits::cpuOnly);
    }

    static quill::ml::MLMultiArrayPtr encoderOutput() {
        return MLMultiArray::make({1, 438, 8}, MLMultiArrayDataType::float32);
    }

    static std::vector<int64_t> decode(const CoherePipeline::LoadedModels& m, int budget, int ngram = 0, float penalty = 1.0f) {
        return CoherePipeline::decode(encoderOutput(), 438, Language::english, budget, ngram, *m.decoder,
                                      CoherePipeline::usesFixedLengthMask(m.decoderVariant), penalty);
    }

    CoherePipeline::TranscriptionResult transcribe(const CoherePipeline::LoadedModels& m, std::vector<float> audio,
                                                   bool longForm, int budget = 100) {
        return run([&]() -> asio::awaitable<CoherePipeline::TranscriptionResult> {
            if (longForm) co_return co_await pipeline->transcribeLong(audio, m, Language::english, budget);
            co_return co_await pipeline->transcribe(audio, m, Language::english, budget);
        });
    }

    quill::testing::TempDir dir;
    std::shared_ptr<CoherePipeline> pipeline =
        std::make_shared<CoherePipeline>(std::make_shared<const CohereMelSpectrogram>(CoherePipeline::defaultMelConfig()));
};

} // namespace

TEST_F(CohereModelTest, CachesAreHandedOverInTheDeclaredType) {
    // The tiny decoder answers 63 whenever the fed-back cache lacks the stamps of earlier steps, so a
    // clean run of 30 tokens shows every step's cache went back in.
    for (const char* type : {"fp16", "fp32"}) {
        for (bool v2 : {true, false}) {
            CohereFamily family;
            family.successors = cohereChain(20, 30);
            family.cacheType = type;
            family.fixedLengthMask = v2;
            auto m = load(family, std::string(type) + (v2 ? "v2" : "v1"));
            EXPECT_EQ(CoherePipeline::kvCacheDataType(*m.decoder),
                      std::string(type) == "fp16" ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32);
            EXPECT_EQ(decode(m, 100), range(20, 30)) << type << (v2 ? " v2" : " v1");
        }
    }
    // Without a declared cache input the caches are half precision.
    EXPECT_EQ(CoherePipeline::kvCacheDataType(*load({cohereChain(20, 1)}, "plain").encoder), MLMultiArrayDataType::float16);
}

TEST_F(CohereModelTest, TokenBudgetAndEndToken) {
    CohereFamily endless;
    endless.successors = cohereChain(20, -1);
    auto m = load(endless, "endless");
    EXPECT_EQ(decode(m, 0), (std::vector<int64_t>{20}));
    EXPECT_EQ(decode(m, 3), range(20, 4));
    auto capped = decode(m, 200);
    ASSERT_EQ(capped.size(), 99u);
    for (size_t i = 0; i < capped.size(); ++i) ASSERT_EQ(capped[i], 20 + int64_t(i % 43)) << i;
    try {
        decode(m, -1);
        FAIL();
    } catch (const CohereAsrError& e) {
        EXPECT_EQ(e.kind(), CohereAsrError::Kind::invalidInput);
    }
    // n-gram size 1 bans what was fed, the prompt included: 20 -> 21 would repeat nothing, but after
    // the cycle closes the fed ids are all banned and the loop must pick another.
    auto banned = decode(m, 60, 1);
    std::set<int64_t> seen;
    for (int64_t id : banned) EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
    for (int64_t prompt : {7, 4, 16, 62, 5, 9, 11, 13}) EXPECT_FALSE(seen.count(prompt)) << prompt;

    CohereFamily stop;
    stop.successors = cohereChain(20, 0); // the end token right after the prompt
    EXPECT_TRUE(decode(load(stop, "stop"), 50).empty());
}

TEST_F(CohereModelTest, WholeRoadShortAudioAndWindows) {
    CohereFamily family;
    family.successors = cohereChain(30, 5);
    auto m = load(family, "v2");
    try {
        transcribe(m, std::vector<float>(159, 0.1f), false);
        FAIL();
    } catch (const CohereAsrError& e) {
        EXPECT_STREQ(e.what(), "Invalid input: Audio too short to extract mel features");
    }
    auto result = transcribe(m, std::vector<float>(160, 0.1f), false);
    EXPECT_EQ(result.tokenIds, range(30, 5));
    EXPECT_EQ(result.text, "w30 w31 w32 w33 w34");
    EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);

    // A window of 35 s; longer audio by transcribe is cut with a warning.
    quill::testing::LogCapture logs;
    std::vector<float> minute(16000 * 40, 0.05f);
    EXPECT_EQ(transcribe(m, minute, false).tokenIds, range(30, 5));
    EXPECT_TRUE(logs.contains("the last 5.00 s are not transcribed; use transcribeLong")) << logs.lines().size();
    // Every window decodes the same ids, so the seams keep one copy.
    EXPECT_EQ(transcribe(m, minute, true).tokenIds, range(30, 5));

    using Plan = std::vector<std::pair<int64_t, int64_t>>;
    EXPECT_EQ(CoherePipeline::windowPlan(560000), (Plan{{0, 560000}}));
    EXPECT_EQ(CoherePipeline::windowPlan(560001), (Plan{{0, 560000}, {480000, 560001}}));
    EXPECT_EQ(CoherePipeline::windowPlan(1100000), (Plan{{0, 560000}, {480000, 1040000}, {960000, 1100000}}));

    auto padded = CoherePipeline::padOrTrimFrames({{{1, 2}, {3, 4}}, 2}, 4);
    EXPECT_EQ(padded.rows, (std::vector<std::vector<float>>{{1, 2, 0, 0}, {3, 4, 0, 0}}));
    EXPECT_EQ(padded.validFrames, 2);
    auto cut = CoherePipeline::padOrTrimFrames({{{1, 2, 3}}, 3}, 2);
    EXPECT_EQ(cut.rows, (std::vector<std::vector<float>>{{1, 2}}));
    EXPECT_EQ(cut.validFrames, 2);
    EXPECT_EQ(CoherePipeline::padOrTrimFrames({{}, 9}, 4).validFrames, 0);
    EXPECT_EQ(CoherePipeline::encoderValidLength(1, 438, 3500, 438), 1);
    EXPECT_EQ(CoherePipeline::encoderValidLength(3500, 438, 3500, 438), 438);
    EXPECT_EQ(CoherePipeline::encoderValidLength(2400, 438, 3500, 438), 301); // 300.34 rounded up
    EXPECT_EQ(CoherePipeline::encoderValidLength(3500, 200, 3500, 438), 200);
}

TEST_F(CohereModelTest, LoadingErrors) {
    CohereFamily v1;
    v1.successors = cohereChain(20, 1);
    v1.fixedLengthMask = false;
    const fs::path folder = dir.path() / "only-v1";
    writeCohereFolder(folder, v1);
    try {
        CoherePipeline::loadModelsBlocking(folder, folder, folder, CoherePipeline::DecoderVariant::v2,
                                           quill::ml::MLComputeUnits::cpuOnly);
        FAIL();
    } catch (const CohereAsrError& e) {
        EXPECT_EQ(e.kind(), CohereAsrError::Kind::modelNotFound);
        EXPECT_EQ(e.message(), "Decoder not found at " + (folder / "cohere_decoder_cache_external_v2.mlmodelc").string() +
                                   " (variant: v2).");
    }
    EXPECT_NO_THROW(CoherePipeline::loadModelsBlocking(folder, folder, folder, CoherePipeline::DecoderVariant::v1,
                                                       quill::ml::MLComputeUnits::cpuOnly));

    CohereFamily plain;
    plain.successors = cohereChain(20, 1);
    plain.cacheExternal = false;
    const fs::path other = dir.path() / "plain";
    writeCohereFolder(other, plain);
    quill::testing::LogCapture logs;
    const fs::path decoder = other / "cohere_decoder_cache_external_v2.mlmodelc";
    try {
        CoherePipeline::loadModelsBlocking(other, other, other, CoherePipeline::DecoderVariant::v2, quill::ml::MLComputeUnits::all);
        FAIL();
    } catch (const CohereAsrError& e) {
        EXPECT_EQ(e.kind(), CohereAsrError::Kind::decodingFailed);
        EXPECT_EQ(e.message(), "Decoder at " + decoder.string() + " is not cache-external (missing k_cache_0).");
    }
    EXPECT_TRUE(logs.contains("Loading encoder from " + (other / "cohere_encoder.mlmodelc").string()));
    EXPECT_TRUE(logs.contains("Loading decoder from " + decoder.string()));
}
