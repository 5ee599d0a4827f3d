#include <fstream>

#include <gtest/gtest.h>

#include "Brooksound/TTS/Kokoro/KokoroAneModelStore.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneResourceDownloader.hpp"
#include "Brooksound/TTS/TextFrontEnd/JapaneseG2P.hpp"
#include "KokoroHubFixture.hpp"
#include "KokoroTestHome.hpp"
#include "Platform/Concurrency.hpp"
#include "Support/TempDir.hpp"

namespace {

using kokorotest::blocking;
using kokorotest::errorOf;

using brooksound::KokoroAneComputeUnits;
using brooksound::KokoroAneError;
using brooksound::KokoroAneModelStore;
using brooksound::KokoroAneStage;
using brooksound::KokoroAneVariant;
using brooksound::TtsComputeUnitPreset;
using Units = quill::ml::MLComputeUnits;
namespace fs = std::filesystem;



class KokoroStore : public ::testing::Test {
protected:
    std::shared_ptr<KokoroAneModelStore> makeStore(KokoroAneVariant variant,
                                                   std::shared_ptr<quill::Clock> clock = quill::Clock::system()) {
        return std::make_shared<KokoroAneModelStore>(
            dir.path(), KokoroAneComputeUnits::fromPreset(TtsComputeUnitPreset::default_), variant, clock);
    }
    void load(KokoroAneModelStore& store) { blocking([&] { return store.loadIfNeeded(); }); }
    bool loaded(KokoroAneModelStore& store) { return blocking([&] { return store.isLoaded(); }); }

    std::unique_ptr<kokorotest::KokoroHub> hub = std::make_unique<kokorotest::KokoroHub>();
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub->baseURL()};
    quill::testing::TempDir dir{"/tmp/wt-tts-store-"};
    quill::testing::LogCapture log;
};

TEST(KokoroComputeUnits, EveryPreset) {
    struct Case { TtsComputeUnitPreset preset; std::optional<int> os; Units most; Units noiseAndTail; };
    const std::vector<Case> cases = {
        {TtsComputeUnitPreset::allAne, {}, Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine},
        {TtsComputeUnitPreset::cpuAndGpu, {}, Units::cpuAndGPU, Units::cpuAndGPU},
        {TtsComputeUnitPreset::cpuOnly, {}, Units::cpuOnly, Units::cpuOnly},
        {TtsComputeUnitPreset::aneTailGpu, {}, Units::cpuAndNeuralEngine, Units::cpuAndGPU},
        {TtsComputeUnitPreset::default_, {}, Units::cpuAndNeuralEngine, Units::cpuAndGPU},  // this system
        {TtsComputeUnitPreset::default_, 26, Units::cpuAndNeuralEngine, Units::cpuAndGPU},
        {TtsComputeUnitPreset::default_, 27, Units::cpuAndNeuralEngine, Units::cpuOnly},
    };
    for (const auto& c : cases) {
        const auto units = KokoroAneComputeUnits::fromPreset(c.preset, c.os);
        for (auto stage : brooksound::KokoroAneStages::allCases()) {
            const bool offEngine = stage == KokoroAneStage::noise || stage == KokoroAneStage::tail;
            EXPECT_EQ(units.forStage(stage), offEngine ? c.noiseAndTail : c.most)
                << int(c.preset) << " " << brooksound::KokoroAneStages::rawValue(stage);
        }
    }
}

TEST_F(KokoroStore, LoadsOnceWithTheStageConfigurations) {
    auto store = makeStore(KokoroAneVariant::english);
    EXPECT_FALSE(loaded(*store));
    EXPECT_EQ(errorOf([&] { blocking([&] { return store->model(KokoroAneStage::vocoder); }); }),
              "KokoroAne model 'KokoroVocoder.mlmodelc' not loaded. Call initialize() first.");
    EXPECT_EQ(errorOf([&] { blocking([&] { return store->vocabulary(); }); }),
              "KokoroAne model 'vocab.json' not loaded. Call initialize() first.");
    EXPECT_EQ(errorOf([&] { blocking([&] { return store->voicePack("af_heart"); }); }),
              "KokoroAne model 'voice pack (repo not initialized)' not loaded. Call initialize() first.");
    load(*store);
    const std::size_t requests = hub->requests();
    load(*store);
    EXPECT_EQ(hub->requests(), requests);
    EXPECT_TRUE(loaded(*store));
    EXPECT_EQ(log.count("Loading 7 KokoroAne CoreML models from "), 1u);
    EXPECT_EQ(log.count("All 7 KokoroAne models loaded in "), 1u);
    EXPECT_TRUE(log.contains("  loaded KokoroTail_v2.mlmodelc in "));
    EXPECT_TRUE(log.contains("Loaded vocab (62 entries)"));
    EXPECT_EQ(log.count("Loaded voice pack 'af_heart'"), 1u);
    const auto configurations = blocking([&] { return store->loadedConfigurations(); });
    ASSERT_EQ(configurations.size(), 7u);
    EXPECT_EQ(configurations.at(KokoroAneStage::albert).computeUnits, Units::cpuAndNeuralEngine);
    EXPECT_EQ(configurations.at(KokoroAneStage::tail).computeUnits, Units::cpuAndGPU);
    for (const auto& [stage, configuration] : configurations) {
        EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
    // A voice is read once.
    blocking([&] { return store->voicePack("af_heart"); });
    EXPECT_EQ(log.count("Loaded voice pack 'af_heart'"), 1u);
    blocking([&] { return store->unload(); });
    EXPECT_FALSE(loaded(*store));
}

TEST_F(KokoroStore, AMissingBundlePublishesNothing) {
    auto store = makeStore(KokoroAneVariant::english);
    const fs::path folder = dir.path() / "incomplete";
    kokorotest::writeTinyKokoroFamily(folder);
    fs::remove_all(folder / "KokoroTail_v2.mlmodelc");
    std::ofstream(folder / "vocab.json") << kokorotest::tinyKokoroVocabularyJson();
    store->replaceModelsEnsurer([folder]() -> asio::awaitable<fs::path> { co_return folder; });
    EXPECT_EQ(errorOf([&] { load(*store); }),
              "KokoroAne model 'KokoroTail_v2.mlmodelc' not loaded. Call initialize() first.");
    EXPECT_FALSE(loaded(*store));
    EXPECT_EQ(errorOf([&] { blocking([&] { return store->model(KokoroAneStage::albert); }); }),
              "KokoroAne model 'KokoroAlbert.mlmodelc' not loaded. Call initialize() first.");
    EXPECT_EQ(errorOf([&] { blocking([&] { return store->voicePack("af_heart"); }); }),
              "KokoroAne model 'voice pack (repo not initialized)' not loaded. Call initialize() first.");
}

TEST_F(KokoroStore, AFailingDefaultVoiceKeepsTheModels) {
    hub = std::make_unique<kokorotest::KokoroHub>(kokorotest::KokoroHubOptions{{}, true, {"af_heart"}});
    quill::testing::ScopedEnv here{"REGISTRY_URL", hub->baseURL()};
    auto store = makeStore(KokoroAneVariant::spanish);
    const std::string error = errorOf([&] { load(*store); });
    EXPECT_EQ(error.rfind("KokoroAne voice 'ef_dora' is not available for the spanish variant. Available: ef_dora, "
                          "em_alex, em_santa", 0), 0u) << error;
    EXPECT_TRUE(loaded(*store));
    const std::size_t asked = hub->requests("ef_dora");
    load(*store);  // loaded: the voice is not tried again here
    EXPECT_EQ(hub->requests("ef_dora"), asked);
    hub->publish("ANE/ef_dora.bin", kokorotest::tinyVoicePackBytes());
    blocking([&] { return store->voicePack("ef_dora"); });
    EXPECT_GT(hub->requests("ef_dora"), asked);
}

TEST_F(KokoroStore, AnEmptyCachedVoiceIsFetchedAgain) {
    auto store = makeStore(KokoroAneVariant::english);
    load(*store);
    const fs::path repository = dir.path() / "kokoro-82m-coreml/ANE";
    std::ofstream(repository / "am_adam.bin").close();
    hub->publish("ANE/am_adam.bin", kokorotest::tinyVoicePackBytes());
    const auto pack = blocking([&] { return store->voicePack("am_adam"); });
    EXPECT_EQ(pack->storage().size(), 130560u);
    EXPECT_EQ(fs::file_size(repository / "am_adam.bin"), 522240u);
}

TEST_F(KokoroStore, FrontEndsBelongToTheirVariant) {
    auto english = makeStore(KokoroAneVariant::english);
    auto mandarin = makeStore(KokoroAneVariant::mandarin);
    struct Case { std::function<void()> call; std::string error; };
    const std::vector<Case> cases = {
        {[&] { blocking([&] { return english->mandarinG2P(); }); },
         "KokoroAne input processing failed: Mandarin G2P requested on a non-mandarin store"},
        {[&] { blocking([&] { return english->japaneseG2P(); }); },
         "KokoroAne input processing failed: Japanese G2P requested on a non-japanese store"},
        {[&] { blocking([&] { return english->frenchG2P(); }); },
         "KokoroAne input processing failed: French G2P requested on a non-french store"},
        {[&] { blocking([&] { return mandarin->mandarinG2P(); }); },
         "KokoroAne model 'Mandarin G2P (repo not initialized)' not loaded. Call initialize() first."},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.call), c.error);
}

TEST_F(KokoroStore, MandarinFrontEndAndItsCustomLexicon) {
    auto store = makeStore(KokoroAneVariant::mandarin);
    const brooksound::MandarinCustomLexicon before(brooksound::MandarinCustomLexicon::RawEntries{{"你好", {"ni3", "hao3"}}});
    blocking([&] { return store->setMandarinCustomLexicon(before); });
    load(*store);
    auto g2p = blocking([&] { return store->mandarinG2P(); });
    EXPECT_EQ(g2p->customLexicon.entries().count("你好"), 1u);
    EXPECT_TRUE(log.contains("Loaded Mandarin G2P (phrases=1, singles=2, jieba=false, g2pw="));
    EXPECT_TRUE(log.contains("Jieba HMM asset 'jieba_hmm_start.bin' unavailable ("));
    const brooksound::MandarinCustomLexicon after(brooksound::MandarinCustomLexicon::RawEntries{{"好", {"hao4"}}});
    blocking([&] { return store->setMandarinCustomLexicon(after); });
    g2p = blocking([&] { return store->mandarinG2P(); });
    EXPECT_EQ(g2p->customLexicon.entries().count("好"), 1u);
    EXPECT_EQ(g2p->customLexicon.entries().count("你好"), 0u);
    blocking([&] { return store->unload(); });
    load(*store);
    g2p = blocking([&] { return store->mandarinG2P(); });
    EXPECT_EQ(g2p->customLexicon.entries().count("好"), 1u);
}

TEST_F(KokoroStore, JapaneseFrontEndWithoutLoading) {
    auto store = makeStore(KokoroAneVariant::japanese);
    auto g2p = blocking([&] { return store->japaneseG2P(); });
    ASSERT_TRUE(g2p);
    EXPECT_TRUE(fs::exists(dir.path() / "kokoro-82m-coreml/ANE-ja/g2p/sys.dic"));
    EXPECT_TRUE(log.contains("Loaded Japanese G2P (MeCab + Cutlet)"));
    EXPECT_FALSE(loaded(*store));
    EXPECT_EQ(blocking([&] { return store->japaneseG2P(); }), g2p);
}

TEST_F(KokoroStore, SpanishLexiconRetriesAfter300Seconds) {
    fs::remove(kokorotest::modelsRoot() / "kokoro/es_lexicon_cache.json");
    hub->remove("es_lexicon_cache.json");
    auto clock = std::make_shared<quill::VirtualClock>();
    auto store = makeStore(KokoroAneVariant::spanish, clock);
    EXPECT_TRUE(blocking([&] { return store->spanishLexicon(); }).lower.empty());
    EXPECT_EQ(log.count("Spanish lexicon unavailable ("), 1u);
    hub->publish("es_lexicon_cache.json", R"({"lower": {"doce": ["dˈoθe"], "once": ["ˈonθe"]}})");
    const std::size_t asked = hub->requests("es_lexicon_cache.json");
    clock->advance(std::chrono::seconds(299));
    EXPECT_TRUE(blocking([&] { return store->spanishLexicon(); }).lower.empty());
    EXPECT_EQ(hub->requests("es_lexicon_cache.json"), asked);
    clock->advance(std::chrono::seconds(2));
    EXPECT_EQ(blocking([&] { return store->spanishLexicon(); }).lower.size(), 2u);
    EXPECT_TRUE(log.contains("Loaded Spanish lexicon (2 exceptions)"));
    fs::remove(kokorotest::modelsRoot() / "kokoro/es_lexicon_cache.json");
}

} // namespace
