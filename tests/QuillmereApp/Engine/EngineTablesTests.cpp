#include <gtest/gtest.h>

#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Transcription/BrooksoundEngineAdapter.hpp"

using namespace quillmere;
using Adapter = BrooksoundEngineAdapter;
using Target = Adapter::ModelLoadTarget;

namespace {
const std::string v3 = "Brookworks/parakeet-tdt-0.6b-v3-coreml";
const std::string v2 = "Brookworks/parakeet-tdt-0.6b-v2-coreml";
} // namespace

TEST(EngineTables, LoadTargetFollowsThePrimaryLanguage) {
    struct Case {
        std::string model;
        std::optional<std::string> language;
        Target expected;
    };
    const std::vector<Case> cases{
        {v3, std::nullopt, Target::parakeetV3},
        {v3, "", Target::parakeetV3},
        {v3, "  \n", Target::parakeetV3},
        {v3, "Auto", Target::parakeetV3},
        {v3, "EN", Target::parakeetV3},
        {v3, "en_US", Target::parakeetV3},
        {v3, "de", Target::parakeetV3StableMultilingual},
        {v3, " de-DE ", Target::parakeetV3StableMultilingual},
        {"Brookworks/parakeet-ultra-coreml", "pt_BR", Target::parakeetUltraStableMultilingual},
        {v2, "fr", Target::parakeetV2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Adapter::loadTarget(c.model, c.language), c.expected) << c.model << " " << c.language.value_or("<none>");
    }
}

TEST(EngineTables, UnknownModelIsUnsupportedWithItsOwnSpelling) {
    std::string lower = v3;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    try {
        Adapter::modelDefinition(lower);
        FAIL() << "expected a failure";
    } catch (const AppError& error) {
        EXPECT_EQ(error.kind(), AppError::Kind::transcriptionFailed);
        EXPECT_EQ(error.message(), "Unsupported Brooksound model: " + lower);
    }
    EXPECT_THROW(Adapter::loadTarget(lower, "de"), AppError);
}

TEST(EngineTables, EffectiveLanguage) {
    const auto& english = Adapter::modelDefinition(v2).descriptor;
    const auto& multilingual = Adapter::modelDefinition(v3).descriptor;
    EXPECT_EQ(Adapter::effectiveLanguage(std::nullopt, english), "en");
    EXPECT_EQ(Adapter::effectiveLanguage(" ", english), "en");
    EXPECT_EQ(Adapter::effectiveLanguage(std::nullopt, multilingual), "auto");
    EXPECT_EQ(Adapter::effectiveLanguage(" de ", multilingual), " de ");
    const auto& nemotron = Adapter::modelDefinition("Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML").descriptor;
    EXPECT_EQ(Adapter::effectiveLanguage(std::nullopt, nemotron), "auto");
}

TEST(EngineTables, CatalogHasEightRowsOfTheEngine) {
    const auto& table = Adapter::modelDefinitions();
    ASSERT_EQ(table.size(), 8u);
    for (const auto& d : table) {
        EXPECT_EQ(d.descriptor.engineID, "brook");
        EXPECT_EQ(d.descriptor.source, "huggingface");
        EXPECT_EQ(d.descriptor.capabilities, std::vector<ModelCapability>{ModelCapability::customVocabulary});
        EXPECT_TRUE(d.descriptor.sizeBytes.has_value());
    }
    EXPECT_EQ(table[0].descriptor.languages.size(), 26u);
    EXPECT_EQ(table[6].descriptor.languages.size(), 45u);
    EXPECT_EQ(table[7].descriptor.languages.size(), 43u);
    EXPECT_EQ(table[4].target, Target::parakeetQuaver2);
}

TEST(EngineTables, SupportedLanguagesAreSortedCodesWithoutAuto) {
    const auto languages = Adapter::supportedLanguages();
    ASSERT_FALSE(languages.empty());
    for (size_t i = 0; i < languages.size(); ++i) {
        EXPECT_NE(languages[i].rawValue(), "auto");
        if (i > 0) EXPECT_LT(languages[i - 1].rawValue(), languages[i].rawValue());
    }
    EXPECT_EQ(languages.front().rawValue(), "ar");
    EXPECT_EQ(languages.back().rawValue(), "zh");
}

TEST(EngineTables, ProgressHalves) {
    std::vector<double> seen;
    auto handler = [&](const brooksound::DownloadProgress& p) { seen.push_back(p.fractionCompleted); };
    brooksound::DownloadProgress zero{0, brooksound::DownloadPhase::listing()};
    brooksound::DownloadProgress one{1, brooksound::DownloadPhase::compiling("Encoder")};
    Adapter::firstHalfProgressHandler(handler)(one);
    Adapter::secondHalfProgressHandler(handler)(zero);
    Adapter::secondHalfProgressHandler(handler)(one);
    Adapter::forwardingProgressHandler(handler)(one);
    EXPECT_EQ(seen, (std::vector<double>{0.5, 0.5, 1.0, 1.0}));
    Adapter::secondHalfProgressHandler({})(one); // no handler: nothing to call
}

TEST(EngineTables, StableMultilingualConfigurationDiffersInTwoFields) {
    const auto standard = Adapter::asrConfig(Target::parakeetV3);
    const auto stable = Adapter::asrConfig(Target::parakeetV3StableMultilingual);
    EXPECT_FALSE(standard.melChunkContextOverride.has_value());
    EXPECT_FALSE(standard.dualDecodeArbitration);
    EXPECT_EQ(stable.melChunkContextOverride, std::optional<bool>(false));
    EXPECT_TRUE(stable.dualDecodeArbitration);
    EXPECT_EQ(stable.streamingThreshold, standard.streamingThreshold);
}

TEST(EngineTables, LanguageHintCoversTheRecognizersLanguages) {
    using brooksound::Language;
    const std::vector<std::pair<std::string, Language>> rows{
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
    for (const auto& [code, language] : rows) EXPECT_EQ(languageHint(code), language) << code;
    EXPECT_EQ(languageHint(" DE "), Language::german);
    EXPECT_EQ(languageHint("auto"), std::nullopt);
    EXPECT_EQ(languageHint("ja"), std::nullopt);
    EXPECT_EQ(languageHint(std::nullopt), std::nullopt);
}
