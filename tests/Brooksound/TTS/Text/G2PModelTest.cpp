#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/TTS/TextFrontEnd/G2PModel.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Log/UnifiedLog.hpp"
#include "Platform/MLRuntime/MLModel.hpp"
#include "Support/TempDir.hpp"
#include "TinyG2PModels.hpp"

using namespace brooksound;
namespace fs = std::filesystem;
using Error = G2PModel::G2PModelError;
using Symbols = std::optional<std::vector<std::string>>;

namespace {

// A fresh HOME whose synthesis cache holds the tiny model pair.
struct G2PHome {
    quill::testing::TempDir home{"/tmp/wt-tts-g2p-"};
    quill::testing::ScopedEnv env{"HOME", home.path().string()};
    fs::path kokoro() const { return home.path() / ".cache" / "brooksound" / "Models" / "kokoro"; }
    void writeVocabulary(const nlohmann::json& vocabulary) const {
        fs::create_directories(kokoro());
        std::ofstream(kokoro() / "g2p_vocab.json") << vocabulary.dump();
    }
};

Symbols phonemize(G2PModel& model, const std::string& word) {
    return quill::runBlocking([&]() { return model.phonemize(word); });
}

Error::Kind failure(G2PModel& model, const std::string& word, std::string* description = nullptr) {
    try {
        phonemize(model, word);
    } catch (const Error& e) {
        if (description) *description = e.what();
        return e.kind();
    }
    ADD_FAILURE() << "no error for " << word;
    return Error::Kind::encoderPredictionFailed;
}

// Captures the entries written to the system log.
struct LogCapture {
    std::mutex mutex;
    std::vector<quill::LogRecord> records;
    AppLogger::Level savedLevel = AppLogger::minimumLevel();
    quill::LogType savedType = quill::UnifiedLog::minimumEnabledType();
    LogCapture() {
        AppLogger::setMinimumLevel(AppLogger::Level::debug);
        quill::UnifiedLog::setMinimumEnabledType(quill::LogType::debug);
        quill::UnifiedLog::setSinkForTesting([this](const quill::LogRecord& record) {
            std::lock_guard lock(mutex);
            records.push_back(record);
        });
    }
    ~LogCapture() {
        quill::UnifiedLog::setSinkForTesting(nullptr);
        quill::UnifiedLog::setMinimumEnabledType(savedType);
        AppLogger::setMinimumLevel(savedLevel);
    }
    bool contains(const std::string& message) {
        std::lock_guard lock(mutex);
        for (const auto& r : records)
            if (r.message == message && r.subsystem == "com.brooksound.tts" && r.category == "G2PModel") return true;
        return false;
    }
};

TEST(G2PModel, DecodesChosenWordsThroughTheRuntime) {
    G2PHome home;
    ttstest::writeTinyG2P(home.kokoro());
    G2PModel model;
    const std::vector<std::pair<std::string, Symbols>> cases{
        {"cat", std::vector<std::string>{"k", "æ", "t"}},
        {"dog", std::vector<std::string>{"d", "ɔ", "ɡ"}},
        {"x", std::vector<std::string>{"ks"}},          // id 7 written "+7" in the vocabulary
        {"ß", std::vector<std::string>{"?"}},           // unknown character -> unk id
        {"cßt", std::vector<std::string>{"k", "æ", "t"}},
        {"e", std::nullopt},                            // first argmax is the end id
        {"s", std::vector<std::string>{"s", "z"}},      // 0, unk and an unmapped id are skipped
        {"C", std::vector<std::string>{"?"}},           // no case folding
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(phonemize(model, word), expected) << word;
}

TEST(G2PModel, StopsAfterSixtyFourSymbols) {
    G2PHome home;
    ttstest::writeTinyG2P(home.kokoro());
    G2PModel model;
    auto symbols = phonemize(model, "l");
    ASSERT_TRUE(symbols);
    EXPECT_EQ(symbols->size(), size_t(G2PModel::maxDecodeSteps));
    for (const auto& s : *symbols) EXPECT_EQ(s, "ə");
}

TEST(G2PModel, TheFixtureRejectsWrongPositionsAndMasks) {
    // The decoder fixture itself: correct inputs decode "k", shifted positions or a transposed mask do not.
    quill::testing::TempDir dir("/tmp/wt-tts-g2p-");
    ttstest::writeTinyG2PDecoder(dir / "d.mlmodelc");
    auto decoder = quill::ml::MLModel::load(dir / "d.mlmodelc");
    using quill::ml::MLMultiArray;
    using quill::ml::MLMultiArrayDataType;
    auto ints = [](std::vector<int32_t> v) {
        auto a = MLMultiArray::make({1, int64_t(v.size())}, MLMultiArrayDataType::int32);
        a->writeInt32(v.data());
        return a;
    };
    auto hidden = MLMultiArray::make({1, 3, 32}, MLMultiArrayDataType::float32);
    hidden->setValue({0, 1, 4}, 1.0);  // the character "c"
    auto argmaxOfLast = [&](std::vector<int32_t> positions, bool transposed) {
        const int64_t T = 2;
        auto mask = MLMultiArray::make({1, T, T}, MLMultiArrayDataType::float32);
        for (int64_t r = 0; r < T; ++r)
            for (int64_t c = 0; c < T; ++c) mask->setValue({0, r, c}, (transposed ? r > c : r < c) ? -10000.0 : 0.0);
        quill::ml::MLDictionaryFeatureProvider input;
        input.set("decoder_input_ids", ints({1, 10}));
        input.set("encoder_hidden_states", hidden);
        input.set("position_ids", ints(positions));
        input.set("causal_mask", mask);
        auto logits = decoder->prediction(input)->multiArray("logits");
        int best = 0;
        for (int i = 1; i < 64; ++i)
            if (logits->value({0, 1, i}) > logits->value({0, 1, best})) best = i;
        return best;
    };
    EXPECT_EQ(argmaxOfLast({2, 3}, false), 11);
    EXPECT_EQ(argmaxOfLast({0, 1}, false), ttstest::tinyg2p::wrongToken);
    EXPECT_EQ(argmaxOfLast({2, 2}, false), ttstest::tinyg2p::wrongToken);
    EXPECT_EQ(argmaxOfLast({2, 3}, true), ttstest::tinyg2p::wrongToken);
}

TEST(G2PModel, VocabularyKeyRulesAndSpecialIds) {
    G2PHome home;
    ttstest::writeTinyG2P(home.kokoro());
    auto vocabulary = ttstest::tinyG2PVocabulary();
    vocabulary.erase("bos_token_id");        // default 1 kept
    vocabulary["unk_token_id"] = "13";        // not an integer: default 3 kept
    vocabulary["eos_token_id"] = 2.5;         // not an integer: default 2 kept
    home.writeVocabulary(vocabulary);
    LogCapture log;
    G2PModel model;
    EXPECT_EQ(phonemize(model, "ß"), (std::vector<std::string>{"?"}));
    EXPECT_EQ(phonemize(model, "cat"), (std::vector<std::string>{"k", "æ", "t"}));
    // 10 one-character graphemes ("ab" and "" ignored); 17 phoneme keys of which "x1" is no integer.
    EXPECT_TRUE(log.contains("Loaded G2P vocab (10 graphemes, 16 phonemes)"));
    EXPECT_TRUE(log.contains("Loaded G2P CoreML models"));
}

TEST(G2PModel, IdsOutsideThe32BitRangeAreRefusedAtLoad) {
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        const char* key;
    };
    const std::vector<Case> cases{
        {"grapheme id too large", [](nlohmann::json& v) { v["grapheme_to_id"]["q"] = 2147483648LL; }, "\"q\""},
        {"grapheme id too small", [](nlohmann::json& v) { v["grapheme_to_id"]["q"] = -2147483649LL; }, "\"q\""},
        {"grapheme id unsigned 64-bit", [](nlohmann::json& v) { v["grapheme_to_id"]["q"] = 18446744073709551615ULL; }, "\"q\""},
        {"bos id too large", [](nlohmann::json& v) { v["bos_token_id"] = 4294967296LL; }, "bos_token_id"},
        {"eos id too small", [](nlohmann::json& v) { v["eos_token_id"] = -2147483649LL; }, "eos_token_id"},
    };
    for (const auto& c : cases) {
        G2PHome home;
        ttstest::writeTinyG2P(home.kokoro());
        auto vocabulary = ttstest::tinyG2PVocabulary();
        c.change(vocabulary);
        home.writeVocabulary(vocabulary);
        G2PModel model;
        std::string description;
        EXPECT_EQ(failure(model, "cat", &description), Error::Kind::vocabLoadFailed) << c.name;
        EXPECT_EQ(description.rfind("Failed to load G2P g2p_vocab.json: ", 0), 0u) << description;
        EXPECT_NE(description.find(c.key), std::string::npos) << description;
    }
}

TEST(G2PModel, LoadFailures) {
    G2PHome home;
    G2PModel model;
    std::string description;
    EXPECT_EQ(failure(model, "cat", &description), Error::Kind::vocabLoadFailed);
    EXPECT_EQ(description, "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " +
                               (home.kokoro() / "g2p_vocab.json").string());
    fs::create_directories(home.kokoro());

    for (const char* bad : {R"({"grapheme_to_id": {"a": "1"}, "id_to_phoneme": {}})",
                            R"({"grapheme_to_id": {}, "id_to_phoneme": {"1": 1}})", R"({"grapheme_to_id": {}})",
                            R"([1])"}) {
        std::ofstream(home.kokoro() / "g2p_vocab.json") << bad;
        EXPECT_EQ(failure(model, "cat", &description), Error::Kind::vocabLoadFailed) << bad;
        EXPECT_EQ(description, "Failed to load G2P g2p_vocab.json: invalid JSON structure");
    }
    std::ofstream(home.kokoro() / "g2p_vocab.json") << "{ not json";
    EXPECT_THROW(phonemize(model, "cat"), nlohmann::json::parse_error);

    home.writeVocabulary(ttstest::tinyG2PVocabulary());
    EXPECT_EQ(failure(model, "cat", &description), Error::Kind::modelLoadFailed);
    EXPECT_EQ(description, "Failed to load G2P CoreML model: G2PEncoder.mlmodelc not found at " +
                               (home.kokoro() / "G2PEncoder.mlmodelc").string());
    ttstest::writeTinyG2PEncoder(home.kokoro() / "G2PEncoder.mlmodelc");
    EXPECT_EQ(failure(model, "cat", &description), Error::Kind::modelLoadFailed);
    EXPECT_EQ(description, "Failed to load G2P CoreML model: G2PDecoder.mlmodelc not found at " +
                               (home.kokoro() / "G2PDecoder.mlmodelc").string());
    // A decoder folder that is no model: the runtime's own error passes through.
    fs::create_directories(home.kokoro() / "G2PDecoder.mlmodelc");
    EXPECT_THROW(phonemize(model, "cat"), std::exception);
}

TEST(G2PModel, AFailedModelLoadIsRetriedInFullOnTheNextCall) {
    G2PHome home;
    home.writeVocabulary(ttstest::tinyG2PVocabulary());
    ttstest::writeTinyG2PEncoder(home.kokoro() / "G2PEncoder.mlmodelc");
    G2PModel model;
    EXPECT_EQ(failure(model, "cat"), Error::Kind::modelLoadFailed);
    // The next call reads the vocabulary anew as well.
    auto vocabulary = ttstest::tinyG2PVocabulary();
    vocabulary["id_to_phoneme"]["10"] = "K";
    home.writeVocabulary(vocabulary);
    ttstest::writeTinyG2PDecoder(home.kokoro() / "G2PDecoder.mlmodelc");
    EXPECT_EQ(phonemize(model, "cat"), (std::vector<std::string>{"K", "æ", "t"}));
    // Once loaded, the files are not read again.
    fs::remove_all(home.kokoro());
    EXPECT_EQ(phonemize(model, "dog"), (std::vector<std::string>{"d", "ɔ", "ɡ"}));
}

TEST(G2PModel, PredictionFailures) {
    {
        G2PHome home;
        ttstest::writeTinyG2P(home.kokoro());
        fs::remove_all(home.kokoro() / "G2PEncoder.mlmodelc");
        ttstest::writeTinyG2PEncoder(home.kokoro() / "G2PEncoder.mlmodelc", "hidden");
        G2PModel model;
        std::string description;
        EXPECT_EQ(failure(model, "cat", &description), Error::Kind::encoderPredictionFailed);
        EXPECT_EQ(description, "G2P encoder prediction failed.");
    }
    {
        G2PHome home;
        ttstest::writeTinyG2P(home.kokoro());
        fs::remove_all(home.kokoro() / "G2PDecoder.mlmodelc");
        ttstest::writeTinyG2PDecoder(home.kokoro() / "G2PDecoder.mlmodelc", "scores");
        G2PModel model;
        std::string description;
        EXPECT_EQ(failure(model, "cat", &description), Error::Kind::decoderPredictionFailed);
        EXPECT_EQ(description, "G2P decoder prediction failed.");
    }
}

TEST(G2PModel, TheSharedInstanceLoadsFromAFreshHome) {
    G2PHome home;
    EXPECT_FALSE(fs::exists(home.home.path() / ".cache"));
    ttstest::writeTinyG2P(home.kokoro());
    quill::runBlocking([]() { return G2PModel::shared().loadIfNeeded(); });
    EXPECT_EQ(phonemize(G2PModel::shared(), "cat"), (std::vector<std::string>{"k", "æ", "t"}));
    EXPECT_EQ(&G2PModel::shared(), &G2PModel::shared());
}

} // namespace
