#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/EncoderDecoder/CanaryManager.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/MLRuntime/Float16.hpp"
#include "Support/MLProgramWriter.hpp"
#include "Support/TempDir.hpp"
#include "../Models/FakeHub.hpp"
#include "TinyEncDecFamily.hpp"

using namespace brooksound;
using namespace encdectest;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;

namespace {

std::string words(const std::vector<int>& ids) {
    std::string out;
    for (int id : ids) out += (out.empty() ? "w" : " w") + std::to_string(id);
    return out;
}

std::vector<int> range(int first, int count) {
    std::vector<int> v;
    for (int i = 0; i < count; ++i) v.push_back(first + i);
    return v;
}

// A bundle written once per family and loaded as the int4 precision.
std::shared_ptr<CanaryManager> makeManager(const fs::path& folder, const CanaryFamily& family,
                                           std::vector<int32_t> prompt = CanaryConfig::defaultPrompt) {
    writeCanaryBundle(folder, family);
    return std::make_shared<CanaryManager>(CanaryModels::load(folder, CanaryPrecision::int4), std::move(prompt));
}

std::string transcribe(CanaryManager& manager, const std::vector<float>& samples) {
    return run([&]() -> asio::awaitable<std::string> { co_return co_await manager.transcribe(samples); });
}

std::vector<float> toneClip(double seconds, std::initializer_list<std::tuple<double, double, double>> tones) {
    std::vector<float> clip(size_t(seconds * 16000), 0.0f);
    for (auto [frequency, from, to] : tones) addTone(clip, frequency, from, to);
    return clip;
}

class CanaryTest : public ::testing::Test {
protected:
    quill::testing::TempDir dir;
};

} // namespace

TEST(CanaryWindowsTest, PlanOfWindowsAndSeams) {
    using Plan = std::vector<std::pair<int64_t, int64_t>>;
    struct Case {
        int64_t samples;
        Plan windows;
    } cases[] = {
        {0, {{0, 0}}},
        {240000, {{0, 240000}}},
        {240001, {{0, 240000}, {192000, 240001}}},
        {432000, {{0, 240000}, {192000, 432000}}},
        {432001, {{0, 240000}, {192000, 432000}, {384000, 432001}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CanaryManager::windowPlan(c.samples), c.windows) << c.samples;
        for (size_t i = 1; i < c.windows.size(); ++i) EXPECT_GT(c.windows[i].second - c.windows[i].first, 48000);
    }
}

TEST(CanaryTextTest, SpecialTokenMarksAndTrimming) {
    struct Case {
        std::string decoded, text;
    } cases[] = {
        {" <|en|>hello <|pnc|>", "hello"},
        {"one <|x|> two", "one  two"},
        {"\t\xC2\xA0word\xE2\x80\x83", "word"},          // tab, no-break space, em space
        {"line\n", "line\n"},                              // line breaks stay
        {"a <|unclosed and | bar|>", "a <|unclosed and | bar|>"},
        {"<|a|><|b|>", ""},
        {"keep <| this", "keep <| this"},
    };
    for (const auto& c : cases) EXPECT_EQ(CanaryManager::cleanDecodedText(c.decoded), c.text) << c.decoded;
}

TEST(CanaryArgmaxTest, FirstOfEqualScoresAndAnyElementType) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> scores;
        int64_t index;
    } cases[] = {
        {{0.5f, 2.0f, 2.0f, 1.0f}, 1},
        {{-1.0f, -0.5f, -0.5f}, 1},
        {{-inf, -inf}, 0},
        {{NAN, NAN, NAN}, 0},
        {{NAN, 3.0f, 4.0f}, 2},
        {{7.0f}, 0},
    };
    for (const auto& c : cases) {
        const int64_t n = int64_t(c.scores.size());
        auto single = MLMultiArray::fromFloats(c.scores, {1, n});
        EXPECT_EQ(CanaryManager::argmaxToken(*single), c.index);
        EXPECT_EQ(CanaryManager::argmaxToken(*single->copy(MLMultiArrayDataType::float16)), c.index);
        EXPECT_EQ(CanaryManager::argmaxToken(*single->copy(MLMultiArrayDataType::float64)), c.index);
    }
}

TEST(CanaryDecoderInputsTest, TransposeAndEncoderMask) {
    // Encoder element [0, c, t] = c mod 40 + t / 32 in three element types.
    std::vector<float> values(size_t(1024 * 188));
    for (int c = 0; c < 1024; ++c)
        for (int t = 0; t < 188; ++t) values[size_t(c * 188 + t)] = float(c % 40) + float(t) / 32.0f; // exact in half precision
    auto encoder = MLMultiArray::fromFloats(values, {1, 1024, 188});
    for (auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16, MLMultiArrayDataType::float64}) {
        auto [embeddings, mask] = CanaryManager::prepareDecoderInputs(*encoder->copy(type), 100);
        ASSERT_EQ(embeddings->shape(), (std::vector<int64_t>{1, 188, 1024}));
        for (int t : {0, 1, 187})
            for (int c : {0, 49, 1023}) ASSERT_EQ(embeddings->value({0, t, c}), values[size_t(c * 188 + t)]) << t << " " << c;
        EXPECT_EQ(mask->shape(), (std::vector<int64_t>{1, 188}));
    }
    struct Case {
        int64_t length;
        int open;
    } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {100, 100}, {188, 188}, {500, 188}};
    for (const auto& c : cases) {
        auto [embeddings, mask] = CanaryManager::prepareDecoderInputs(*encoder, c.length);
        auto m = mask->toFloats();
        for (int t = 0; t < 188; ++t) ASSERT_EQ(m[size_t(t)], t < c.open ? 1.0f : 0.0f) << c.length << " frame " << t;
    }
}

TEST_F(CanaryTest, ToneSelectsTheTranscriptAndSilenceGivesNothing) {
    CanaryFamily family;
    family.successorsA = chain(13, 20, 4);
    family.successorsB = chain(13, 40, 3);
    auto manager = makeManager(dir.path() / "bundle", family);
    EXPECT_EQ(manager->decoderLength(), 128);
    EXPECT_EQ(transcribe(*manager, toneClip(4, {{kToneA, 0.5, 3.5}})), words(range(20, 4)));
    EXPECT_EQ(transcribe(*manager, toneClip(4, {{kToneB, 0.5, 3.5}})), words(range(40, 3)));
    // The end token as the first prediction.
    EXPECT_EQ(transcribe(*manager, toneClip(4, {})), "");
    EXPECT_EQ(transcribe(*manager, {}), "");
}

TEST_F(CanaryTest, LongAudioWindowsAreJoinedAtTheirCommonTokens) {
    // 27 s: tone A for 12 s, then B. Window [0, 15) is mostly A, [12, 27) all B. A 20 s clip of A only
    // gives the same tokens in both windows, and the seam keeps one copy.
    CanaryFamily family;
    family.successorsA = chain(13, 20, 6);
    family.successorsB = chain(13, 40, 5);
    auto manager = makeManager(dir.path() / "bundle", family);
    auto a = range(20, 6), b = range(40, 5);
    std::vector<int> ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    EXPECT_EQ(transcribe(*manager, toneClip(27, {{kToneA, 0, 12}, {kToneB, 12, 27}})), words(ab));
    EXPECT_EQ(transcribe(*manager, toneClip(20, {{kToneA, 0, 20}})), words(a));
}

TEST_F(CanaryTest, DecodingStopsAtTheBufferEnd) {
    CanaryFamily family;
    family.successorsA = chain(13, 20, -1); // never ends
    family.successorsB = chain(13, 40, 1);
    auto manager = makeManager(dir.path() / "l128", family);
    auto clip = toneClip(2, {{kToneA, 0, 2}});
    auto [processed, length] = manager->runPreprocessor(clip.data(), int64_t(clip.size()));
    auto [encoded, encoderLength] = manager->runEncoder(processed, *length);
    EXPECT_EQ(encoderLength, (32000 / 160 + 1 + 7) / 8);
    auto [embeddings, mask] = CanaryManager::prepareDecoderInputs(*encoded, encoderLength);
    auto tokens = manager->decodeGreedy(embeddings, mask);
    ASSERT_EQ(tokens.size(), 118u);
    for (size_t i = 0; i < tokens.size(); ++i) ASSERT_EQ(tokens[i], 20 + int64_t(i % 44)) << i;

    family.decoderLength = 16;
    auto short16 = makeManager(dir.path() / "l16", family);
    EXPECT_EQ(short16->decoderLength(), 16);
    EXPECT_EQ(short16->decodeGreedy(embeddings, mask).size(), 6u);
    // A prompt that fills the buffer leaves no room: no tokens, no text.
    std::vector<int32_t> longPrompt(16, 13);
    auto full = makeManager(dir.path() / "l16b", family, longPrompt);
    EXPECT_TRUE(full->decodeGreedy(embeddings, mask).empty());
    EXPECT_EQ(transcribe(*full, clip), "");
}

TEST_F(CanaryTest, HalfPrecisionOutputsGiveTheSameTokens) {
    CanaryFamily single;
    single.successorsA = chain(13, 20, 9);
    single.successorsB = chain(13, 40, 2);
    CanaryFamily half = single;
    half.decoderOutputType = "fp16";
    half.encoderOutputType = "fp16";
    half.logitsType = "fp16";
    auto a = makeManager(dir.path() / "fp32", single);
    auto b = makeManager(dir.path() / "fp16", half);
    auto clip = toneClip(3, {{kToneA, 0, 3}});
    EXPECT_EQ(transcribe(*b, clip), words(range(20, 9)));
    EXPECT_EQ(transcribe(*a, clip), transcribe(*b, clip));
}

TEST_F(CanaryTest, PreprocessorTruncatesToOneWindow) {
    CanaryFamily family;
    family.successorsA = chain(13, 20, 1);
    family.successorsB = chain(13, 40, 1);
    auto manager = makeManager(dir.path() / "bundle", family);
    quill::testing::LogCapture logs;
    std::vector<float> samples(300000, 0.0f);
    auto [processed, length] = manager->runPreprocessor(samples.data(), int64_t(samples.size()));
    EXPECT_TRUE(logs.contains("Audio 300000 samples > 15 s window; truncating to 240000"));
    // The tiny preprocessor reports audio_length / 160 + 1 frames.
    EXPECT_EQ(length->value(int64_t(0)), 240000 / 160 + 1);
    auto [p2, l2] = manager->runPreprocessor(samples.data(), 100000);
    EXPECT_EQ(l2->value(int64_t(0)), 100000 / 160 + 1);
    EXPECT_EQ(logs.count("truncating"), 1u);
}

TEST_F(CanaryTest, MissingOutputsAndContractBreaksAreProcessingErrors) {
    CanaryFamily family;
    family.successorsA = chain(13, 20, 2);
    family.successorsB = chain(13, 40, 2);
    const fs::path good = dir.path() / "good";
    writeCanaryBundle(good, family);
    auto clip = toneClip(2, {{kToneA, 0, 2}});

    struct Case {
        std::string label;
        std::function<void(const fs::path&)> breakIt;
        std::string message; // exact payload, or a part of it when `exact` is false
        bool exact;
    } cases[] = {
        {"no processed",
         [](const fs::path& f) {
             quill::testing::MLProgramWriter w;
             w.setProgram(quill::testing::MLProgramWriter::program(
                 "tensor<fp32, [1, 240000]> audio_signal, tensor<int32, [1]> audio_length",
                 "        tensor<fp32, [1, 240000]> other = identity(x = audio_signal)[name = string(\"other\")];\n", "other"));
             fs::remove_all(f / "Preprocessor.mlmodelc");
             w.write(f / "Preprocessor.mlmodelc");
         },
         "Canary preprocessor produced no `processed`", true},
        {"no encoder", [](const fs::path& f) { fs::remove_all(f / "EncoderInt4.mlmodelc");
             writeCanaryEncoder(f / "EncoderInt4.mlmodelc", "fp32", 188, false, "states"); },
         "Canary encoder produced no `encoder`", true},
        {"no decoder",
         [&family](const fs::path& f) {
             fs::remove_all(f / "DecoderInt4.mlmodelc");
             writeCanaryDecoder(f / "DecoderInt4.mlmodelc", family, -1, "states");
         },
         "Canary decoder produced no `decoder`", true},
        {"no logits",
         [](const fs::path& f) {
             fs::remove_all(f / "Projection.mlmodelc");
             writeCanaryProjection(f / "Projection.mlmodelc", "fp32", false, "scores_out");
         },
         "Canary projection produced no `logits`", true},
        {"flat encoder",
         [](const fs::path& f) {
             fs::remove_all(f / "EncoderInt4.mlmodelc");
             writeCanaryEncoder(f / "EncoderInt4.mlmodelc", "fp32", 188, true);
         },
         "Canary encoder output `encoder` has shape [1, 1024]", false},
        {"short encoder",
         [](const fs::path& f) {
             fs::remove_all(f / "EncoderInt4.mlmodelc");
             writeCanaryEncoder(f / "EncoderInt4.mlmodelc", "fp32", 100);
         },
         "Canary encoder output `encoder` has shape [1, 1024, 100]", false},
        {"short decoder",
         [&family](const fs::path& f) {
             fs::remove_all(f / "DecoderInt4.mlmodelc");
             writeCanaryDecoder(f / "DecoderInt4.mlmodelc", family, 50);
         },
         "Canary decoder output `decoder` has shape [1, 50, 1024]", false},
        {"empty logits",
         [](const fs::path& f) {
             fs::remove_all(f / "Projection.mlmodelc");
             writeCanaryProjection(f / "Projection.mlmodelc", "fp32", true);
         },
         "Canary projection output `logits` has shape [1, 0]", false},
    };
    for (const auto& c : cases) {
        const fs::path broken = dir.path() / ("broken-" + std::to_string(&c - cases));
        fs::copy(good, broken, fs::copy_options::recursive);
        c.breakIt(broken);
        auto manager = std::make_shared<CanaryManager>(CanaryModels::load(broken, CanaryPrecision::int4));
        try {
            transcribe(*manager, clip);
            ADD_FAILURE() << c.label;
        } catch (const ASRError& e) {
            EXPECT_EQ(e.kind(), ASRError::Kind::processingFailed) << c.label;
            if (c.exact) EXPECT_EQ(e.payload(), c.message) << c.label;
            else EXPECT_NE(e.payload().find(c.message), std::string::npos) << c.label << ": " << e.payload();
        }
    }
}
