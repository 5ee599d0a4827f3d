#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>

#include "../Models/FakeHub.hpp"
#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/LanguageModel/CtcDecoding.hpp"
#include "Brooksound/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/Audio/AudioFileWriter.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Support/TempDir.hpp"
#include "TinyRecognizerFamilies.hpp"

namespace {

using namespace brooksound;
namespace fs = std::filesystem;
using quill::ml::MLMultiArray;
using quill::ml::MLMultiArrayDataType;

template <class F>
auto run(F f) {
    return quill::spawn(std::move(f)).get();
}

// Tones 0-3 say "the", "cat", "cap", "sat"; language tags at 20 + id, text-normalization tags at 15 + id.
ctclmtest::TinySenseVoiceOptions defaultOptions() {
    ctclmtest::TinySenseVoiceOptions o;
    o.tokenIds = {3, 4, 5, 6};
    return o;
}

const char* kVocabulary = R"({"0": "<blank>", "3": "▁the", "4": "▁cat", "5": "▁cap", "6": "▁sat", "7": "▁pad",
  "20": "<|zh|>", "21": "<|en|>", "22": "<|yue|>", "23": "<|ja|>", "24": "<|ko|>", "25": "<|nospeech|>",
  "26": "<|HAPPY|>", "29": "<|withitn|>", "30": "<|woitn|>"})";

void writeVocabulary(const fs::path& folder) { std::ofstream(folder / "vocab.json") << kVocabulary; }


class SenseVoiceTest : public ::testing::Test {
protected:
    std::shared_ptr<SenseVoiceManager> manager(int32_t language = SenseVoiceConfig::defaultLanguage,
                                               int32_t textNorm = SenseVoiceConfig::defaultTextNorm,
                                               const ctclmtest::TinySenseVoiceOptions& options = defaultOptions()) {
        const fs::path folder = dir_ / ("family" + std::to_string(families_++));
        ctclmtest::writeTinySenseVoice(folder, options);
        writeVocabulary(folder);
        auto m = std::make_shared<SenseVoiceManager>(SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::fp16),
                                                     language, textNorm);
        m->setPredictionObserverForTesting(seen_.observer());
        return m;
    }
    SenseVoiceTranscription detailed(SenseVoiceManager& m, std::vector<float> samples) {
        return run([&]() -> asio::awaitable<SenseVoiceTranscription> { co_return co_await m.transcribeDetailed(samples); });
    }

    quill::testing::TempDir dir_{"ctclm-sensevoice-"};
    int families_ = 0;
    ctclmtest::SeenInputs seen_;
};

TEST_F(SenseVoiceTest, TranscribesToneWordsWithTheTagsChosenByTheInputs) {
    const auto clip = ctclmtest::toneWords({0, 1, 3});
    auto m = manager();
    EXPECT_EQ(detailed(*m, clip), (SenseVoiceTranscription{"the cat sat", "zh", {"zh", "woitn"}}));
    auto english = manager(1, 14);
    EXPECT_EQ(detailed(*english, clip), (SenseVoiceTranscription{"the cat sat", "en", {"en", "withitn"}}));
    EXPECT_EQ(seen_.scalars["encoder.language"], 1);
    EXPECT_EQ(seen_.scalars["encoder.textnorm"], 14);
}

TEST_F(SenseVoiceTest, EncoderInputIsPaddedToItsBucketAndLongAudioIsCut) {
    auto m = manager();
    EXPECT_EQ(SenseVoiceConfig::bucketFrames(0), 128);
    EXPECT_EQ(SenseVoiceConfig::bucketFrames(1024), 1024);
    struct Case {
        int frames;
        int64_t bucket, length;
        bool warns;
    };
    for (const Case c : {Case{128, 128, 128, false}, Case{129, 256, 129, false}, Case{1800, 1800, 1800, false},
                         Case{1801, 1800, 1800, true}}) {
        SCOPED_TRACE(c.frames);
        std::vector<float> clip = ctclmtest::toneWords({2}, 2, 0, 0);
        clip.resize(size_t(c.frames * ctclmtest::kFrameSamples), 0.0f);
        quill::testing::LogCapture logs;
        EXPECT_EQ(detailed(*m, clip).text, "cap");
        EXPECT_EQ(seen_.shapes["encoder.speech"], (std::vector<int64_t>{1, c.bucket, 560}));
        EXPECT_EQ(seen_.scalars["encoder.speech_lengths"], c.length);
        const auto warnings = logs.lines("SenseVoiceManager");
        if (c.warns) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0], "Audio exceeds max length; truncating 1801 \xE2\x86\x92 1800 frames.");
        } else {
            EXPECT_TRUE(warnings.empty());
        }
    }
}

TEST_F(SenseVoiceTest, OnlyTheInputFramesAndTheTagFramesAreDecoded) {
    // Padded frames would decode as "pad": 6 tone frames in the 128 bucket leave 122 of them unread.
    auto options = defaultOptions();
    options.padToken = 7;
    auto m = manager(0, 15, options);
    const auto clip = ctclmtest::toneWords({3}, 6, 0, 0);
    EXPECT_EQ(detailed(*m, clip).text, "sat");
    const auto features = m->runPreprocessor(clip);
    const auto encoded = m->runEncoder(*features);
    EXPECT_EQ(encoded.logits->shape()[1], 132);
    EXPECT_EQ(encoded.validFrames, 10);
    EXPECT_EQ(m->greedyDecode(*encoded.logits, 132), "<|zh|><|woitn|> sat pad");
}


TEST(SenseVoiceDecodeTest, GreedyCollapsesRepeatsAndKeepsRepeatsAcrossABlank) {
    SenseVoiceModels models;
    models.vocabulary = {{5, "a"}, {7, "b"}};
    const SenseVoiceManager m(models, 0, 15);
    for (auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
        EXPECT_EQ(m.greedyDecode(*ctclmtest::peakedLogits({5, 5, 0, 5, 7, 7}, 8, type), 6), "aab");
        EXPECT_EQ(m.greedyDecode(*ctclmtest::peakedLogits({5, 5, 0, 5, 7, 7}, 8, type), 4), "aa");
        EXPECT_EQ(m.greedyDecode(*ctclmtest::peakedLogits({5, 5, 0, 5, 7, 7}, 8, type), 99), "aab");
    }
}

TEST(SenseVoiceTagTest, TagsLanguageAndText) {
    struct Case {
        const char* raw;
        SenseVoiceTranscription expected;
    };
    const Case cases[] = {
        {"  hello world ", {"hello world", std::nullopt, {}}},
        {"<|en|><|HAPPY|>hi", {"hi", "en", {"en", "HAPPY"}}},
        {"<|HAPPY|><|ja|>x<|ko|>", {"x", "ja", {"HAPPY", "ja", "ko"}}},        // the first language tag wins
        {"<|HAPPY|><|Speech|> a b", {"a b", "HAPPY", {"HAPPY", "Speech"}}},  // no language: the first tag
        {"<|nospeech|><|woitn|>", {"", "nospeech", {"nospeech", "woitn"}}},
        {"<|a|b|> <||>c", {"<|a|b|> c", "", {""}}},                           // a bar inside is no tag
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(SenseVoiceTranscription::fromDecoded(c.raw), c.expected);
    }
}

TEST(SenseVoiceModelsTest, RequiredNamesAndPackages) {
    EXPECT_EQ(SenseVoiceModels::requiredModelNames(SenseVoiceEncoderPrecision::fp16),
              (NameSet{"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc", "vocab.json"}));
    EXPECT_EQ(SenseVoiceModels::requiredModelNames(SenseVoiceEncoderPrecision::int8),
              (NameSet{"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc", "vocab.json"}));
    EXPECT_EQ(SenseVoiceModels::requiredModelNames(SenseVoiceEncoderPrecision::fp32),
              (NameSet{"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc", "vocab.json"}));
    EXPECT_EQ(senseVoicePrecisionFromRaw("fp32"), SenseVoiceEncoderPrecision::fp32);
    EXPECT_EQ(senseVoicePrecisionFromRaw("int4"), std::nullopt);
    quill::testing::TempDir dir("ctclm-sv-load-");
    ctclmtest::writeTinySenseVoice(dir.path(), defaultOptions());
    fs::create_directories(dir / "SenseVoiceSmall.mlpackage");
    EXPECT_NE(SenseVoiceModels::loadModel("SenseVoiceSmall", dir.path(), {}), nullptr);
    fs::remove_all(dir / "SenseVoiceSmall.mlmodelc");
    try {
        SenseVoiceModels::loadModel("SenseVoiceSmall", dir.path(), {});
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_NE(std::string(e.what()).find("SenseVoiceSmall.mlmodelc"), std::string::npos) << e.what();
    }
}

// ---- Through the hub, and on to the word model.


class SenseVoiceHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModelRegistry::setBaseURL(hub.baseURL());
        ctclmtest::writeTinySenseVoice(published.path(), defaultOptions());
        writeVocabulary(published.path());
        ctclmtest::publishFolder(hub, repoRepositoryId(Repo::senseVoiceSmall), published.path());
    }
    void TearDown() override { ModelRegistry::setBaseURL(std::nullopt); }

    fs::path download(bool force) {
        return run([&]() -> asio::awaitable<fs::path> {
            co_return co_await SenseVoiceModels::download(SenseVoiceEncoderPrecision::fp16, force, {}, modelsDir.path(), session);
        });
    }

    quill::testing::FakeHub hub;
    quill::testing::TempDir published{"ctclm-sv-hub-"};
    quill::testing::TempDir modelsDir{"ctclm-sv-models-"};
    HubSession session;
};

TEST_F(SenseVoiceHubTest, ACompleteFolderIsNotFetchedAgainUnlessForced) {
    const fs::path folder = modelsDir / "sensevoice-small";
    quill::testing::LogCapture logs;
    EXPECT_EQ(download(false), folder);
    EXPECT_TRUE(SenseVoiceModels::modelsExist(folder, SenseVoiceEncoderPrecision::fp16));
    hub.server.clearRequests();
    EXPECT_EQ(download(false), folder);
    EXPECT_EQ(hub.server.requestCount(), 0u);
    EXPECT_TRUE(logs.contains("SenseVoice models already present at: " + folder.string()));
    std::ofstream(folder / "stray.bin") << "x";
    EXPECT_EQ(download(true), folder);
    EXPECT_FALSE(fs::exists(folder / "stray.bin"));
    EXPECT_GT(hub.server.requestCount(), 0u);
    EXPECT_TRUE(logs.contains("Downloading SenseVoice models from HuggingFace..."));
}

// Log-softmax of frames [from, to) of a [1, F, V] array.
std::vector<std::vector<float>> logSoftmaxFrames(const MLMultiArray& logits, int64_t from, int64_t to) {
    const int64_t V = logits.shape()[2];
    std::vector<std::vector<float>> frames;
    for (int64_t t = from; t < to; ++t) {
        std::vector<float> row(static_cast<size_t>(V));
        double sum = 0;
        for (int64_t v = 0; v < V; ++v) {
            row[size_t(v)] = float(logits.value(std::vector<int64_t>{0, t, v}));
            sum += std::exp(double(row[size_t(v)]));
        }
        for (auto& x : row) x -= float(std::log(sum));
        frames.push_back(row);
    }
    return frames;
}

TEST_F(SenseVoiceHubTest, StereoFileThroughTheConverterAndTheWordModel) {
    // "the", then "cat" (tone 1 at 0.33) mixed with the louder "cap" (tone 2 at 0.35), then "sat"; 44.1 kHz stereo.
    const int rate = 44100;
    std::vector<float> channel(size_t(rate * 1.2), 0.0f);
    const auto word = [&](double start, std::vector<std::pair<int, double>> tones) {
        const size_t from = size_t(start * rate), to = from + size_t(0.12 * rate);
        for (size_t i = from; i < to; ++i)
            for (auto [k, amplitude] : tones)
                channel[i] += float(amplitude * std::sin(2 * std::numbers::pi * ctclmtest::toneFrequency(k) * double(i - from) / rate));
    };
    word(0.12, {{0, 0.5}});
    word(0.42, {{1, 0.33}, {2, 0.35}});
    word(0.72, {{3, 0.5}});
    const fs::path wav = published / "words.wav";
    {
        quill::audio::AudioFileWriter writer(wav, {"wav", "pcm_f32le", rate, 2});
        const float* planes[] = {channel.data(), channel.data()};
        writer.writePlanar(planes, channel.size());
        writer.finish();
    }
    auto manager = run([&]() -> asio::awaitable<std::shared_ptr<SenseVoiceManager>> {
        co_return co_await SenseVoiceManager::load(SenseVoiceEncoderPrecision::fp16, {}, modelsDir.path(), session);
    });
    EXPECT_EQ(run([&]() -> asio::awaitable<std::string> { co_return co_await manager->transcribeFile(wav); }), "the cap sat");

    // The same scores, past the four tag frames, decoded with a bigram model that knows "the cat".
    std::ofstream(published / "words.arpa") << "\\data\\\nngram 1=4\nngram 2=2\n\n\\1-grams:\n-1.0\tthe\t-0.5\n"
                                               "-2.0\tcat\t-0.5\n-4.0\tcap\t-0.5\n-2.0\tsat\n\n\\2-grams:\n"
                                               "-0.1\tthe\tcat\n-0.2\tcat\tsat\n\n\\end\\\n";
    const ARPALanguageModel lm = ARPALanguageModel::parse(published / "words.arpa");
    const auto samples = AudioConverter().resampleAudioFile(wav);
    const auto encoded = manager->runEncoder(*manager->runPreprocessor(samples));
    const auto frames = logSoftmaxFrames(*encoded.logits, 4, encoded.validFrames);
    const auto& vocabulary = manager->models().vocabulary;
    EXPECT_EQ(ctcGreedyDecode(frames, vocabulary, 0), "the cap sat");
    EXPECT_EQ(ctcPrefixBeamSearch(frames, vocabulary, nullptr, 8, 0, 8, 1.0f, 0.0f), "the cap sat");
    EXPECT_EQ(ctcPrefixBeamSearch(frames, vocabulary, &lm, 8, 0, 8, 1.0f, 0.0f), "the cat sat");
}

} // namespace
