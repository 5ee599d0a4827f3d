#include <gtest/gtest.h>

#include "Brooksound/TTS/TextFrontEnd/MultilingualG2PModel.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Support/TempDir.hpp"
#include "TinyMultilingualG2P.hpp"

using namespace brooksound;
namespace fs = std::filesystem;
using Language = MultilingualG2PLanguage;
using Languages = MultilingualG2PLanguages;
using Characters = std::optional<std::vector<std::string>>;

namespace {

struct ModelHome {
    quill::testing::TempDir home{"/tmp/wt-multiling-home-"};
    quill::testing::ScopedEnv env{"HOME", home.path().string()};
    fs::path kokoro() const { return home.path() / ".cache" / "brooksound" / "Models" / "kokoro"; }
};

Characters phonemize(MultilingualG2PModel& model, const std::string& word) {
    return quill::runBlocking([&]() { return model.phonemize(word, Language::french); });
}

} // namespace

TEST(MultilingualG2PLanguage, NamesAndVoices) {
    EXPECT_EQ(Languages::allCases().size(), 9u);
    EXPECT_EQ(Languages::allCases()[7], Language::brazilianPortuguese);
    EXPECT_EQ(Languages::rawValue(Language::brazilianPortuguese), "por-bz");
    EXPECT_EQ(Languages::fromRawValue("por-bz"), Language::brazilianPortuguese);
    EXPECT_EQ(Languages::fromRawValue("por-br"), std::nullopt);
    for (Language l : Languages::allCases()) EXPECT_EQ(Languages::fromRawValue(Languages::rawValue(l)), l);
    const std::vector<std::pair<std::string, std::optional<Language>>> voices{
        {"af_heart", Language::americanEnglish}, {"zm_yunxi", Language::mandarinChinese}, {"zm", Language::mandarinChinese},
        {"ff_siwis", Language::french},          {"a", std::nullopt},                     {"xx_voice", std::nullopt},
        {"AF_heart", std::nullopt},              {"", std::nullopt},
    };
    for (const auto& [voice, language] : voices) EXPECT_EQ(Languages::fromVoiceName(voice), language) << voice;
    EXPECT_EQ(Languages::promptPrefix(Language::french), "<fra>: ");
}

TEST(MultilingualG2PModel, PromptBytes) {
    const std::string prompt = Languages::promptPrefix(Language::french) + "été";
    EXPECT_EQ(prompt.size(), 12u);
    EXPECT_EQ(MultilingualG2PModel::inputIds("été", Language::french),
              (std::vector<std::int32_t>{63, 105, 117, 100, 65, 61, 35, 198, 172, 119, 198, 172}));
}

TEST(MultilingualG2PModel, DecodesChosenWordsThroughTheRuntime) {
    ModelHome home;
    ttstest::writeTinyMultilingualG2P(home.kokoro());
    MultilingualG2PModel model;
    using V = std::vector<std::string>;
    const std::vector<std::pair<std::string, Characters>> cases{
        {"été", V{"e", "t", "ɛ"}},
        {"chat", V{"ʃ", "a"}},
        {"x", std::nullopt},  // the end id first: no bytes
        {"k", std::nullopt},  // invalid UTF-8
        {"w", V{}},           // white space only: an empty list, not absent
        {"q", V{"i", "b"}},   // white space dropped
        {"plain", std::nullopt},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(phonemize(model, word), expected) << word;

    // Special and out-of-range ids are dropped; decoding stops after 128 ids without an end.
    const Characters zs = phonemize(model, "z");
    const auto generated = model.lastGeneratedIds();
    ASSERT_EQ(generated.size(), 128u);
    EXPECT_EQ((std::vector<std::int64_t>(generated.begin(), generated.begin() + 6)),
              (std::vector<std::int64_t>{2, 259, 261, 'o' + 3, 0, 2}));
    EXPECT_EQ(zs, V(25, "o"));
}

TEST(MultilingualG2PModel, DecodeOutputKeepsOnlyByteIds) {
    using V = std::vector<std::string>;
    const std::vector<std::pair<std::vector<std::int64_t>, Characters>> cases{
        {{0, 1, 2, 259, 300, 'a' + 3}, V{"a"}},
        {{'a' + 3, 258}, std::nullopt},  // 0xFF is no UTF-8
        {{' ' + 3, 'a' + 3, ' ' + 3, 'b' + 3}, V{"a", "b"}},
        {{'a' + 3, '\n' + 3}, V{"a", "\n"}},  // line breaks stay
        {{}, std::nullopt},
    };
    for (const auto& [ids, expected] : cases) EXPECT_EQ(MultilingualG2PModel::decodeOutput(ids), expected);
}

TEST(MultilingualG2PModel, MissingModelsNameTheFile) {
    ModelHome home;
    MultilingualG2PModel model;
    try {
        phonemize(model, "été");
        ADD_FAILURE() << "no error";
    } catch (const MultilingualG2PError& e) {
        EXPECT_EQ(e.kind(), MultilingualG2PError::Kind::modelLoadFailed);
        EXPECT_EQ(std::string(e.what()), "Failed to load multilingual G2P CoreML model: MultilingualG2PEncoder.mlmodelc not found at " +
                                             (home.kokoro() / "MultilingualG2PEncoder.mlmodelc").string());
    }
    // A later call loads once the files are there.
    ttstest::writeTinyMultilingualG2P(home.kokoro());
    EXPECT_EQ(phonemize(model, "chat"), (std::vector<std::string>{"ʃ", "a"}));
}
