#include <fstream>

#include <gtest/gtest.h>

#include "Brooksound/TTS/Kokoro/KokoroAneResourceDownloader.hpp"
#include "Brooksound/TTS/Kokoro/KokoroAneVoicePack.hpp"
#include "KokoroHubFixture.hpp"
#include "KokoroTestHome.hpp"
#include "Platform/Concurrency.hpp"
#include "Support/TempDir.hpp"

namespace {

using kokorotest::blocking;
using kokorotest::errorOf;

using brooksound::KokoroAneError;
using brooksound::KokoroAneVariant;
using Downloader = brooksound::KokoroAneResourceDownloader;
namespace fs = std::filesystem;


std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class KokoroDownloader : public ::testing::Test {
protected:
    kokorotest::KokoroHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    quill::testing::TempDir dir{"/tmp/wt-tts-download-"};
    quill::testing::LogCapture log;
    fs::path root() const { return dir.path(); }

    fs::path ensureModels(KokoroAneVariant variant) {
        const std::optional<fs::path> directory = root();
        return blocking([&] { return Downloader::ensureModels(variant, directory); });
    }
    fs::path ensureVoice(const std::string& voice, const fs::path& repository, KokoroAneVariant variant) {
        return blocking([&] { return Downloader::ensureVoicePack(voice, repository, variant); });
    }
    std::string voiceError(const std::string& voice, const fs::path& repository, KokoroAneVariant variant) {
        try {
            ensureVoice(voice, repository, variant);
        } catch (const KokoroAneError& e) {
            return e.errorDescription();
        }
        return "(no error)";
    }
};

TEST_F(KokoroDownloader, ModelsLandInTheGivenRootAndACompleteCacheMakesNoRequest) {
    hub.remove("ANE/ef_dora.bin");
    const fs::path repository = ensureModels(KokoroAneVariant::spanish);
    EXPECT_EQ(repository, root() / "kokoro-82m-coreml/ANE");
    for (const char* name : {"KokoroAlbert.mlmodelc/model.mil", "KokoroTail_v2.mlmodelc/model.mil", "vocab.json",
                             "af_heart.bin"}) {
        EXPECT_TRUE(fs::exists(repository / name)) << name;
    }
    // Spanish gets its own default voice only when asked for it.
    EXPECT_FALSE(fs::exists(repository / "ef_dora.bin"));
    const std::size_t before = hub.requests();
    EXPECT_EQ(ensureModels(KokoroAneVariant::french), repository);
    EXPECT_EQ(hub.requests(), before);
    EXPECT_TRUE(log.contains("Kokoro models (french) found in cache at " + repository.string()));
    hub.publish("ANE/ef_dora.bin", kokorotest::tinyVoicePackBytes());
    EXPECT_EQ(ensureVoice("ef_dora", repository, KokoroAneVariant::spanish), repository / "ef_dora.bin");
    EXPECT_EQ(fs::file_size(repository / "ef_dora.bin"), 522240u);

    const fs::path mandarin = ensureModels(KokoroAneVariant::mandarin);
    EXPECT_EQ(mandarin, root() / "kokoro-82m-coreml/ANE-zh");
    EXPECT_TRUE(fs::exists(mandarin / "voices/zf_001.bin"));
    EXPECT_TRUE(fs::exists(mandarin / "g2pw/g2pw.mlmodelc/model.mil"));
}

TEST_F(KokoroDownloader, VoiceNamesAreSanitized) {
    const fs::path repository = root() / "repo";
    struct Case { std::string voice; std::string file; };
    for (const Case& c : {Case{"af_heart", "af_heart.bin"}, Case{"../af heart.", "afheart.bin"},
                          Case{"ef_dora/", "ef_dora.bin"}}) {
        SCOPED_TRACE(c.voice);
        fs::create_directories(repository);
        std::ofstream(repository / c.file) << "";  // present: returned as it is, whatever its size
        EXPECT_EQ(ensureVoice(c.voice, repository, KokoroAneVariant::english), repository / c.file);
    }
    EXPECT_EQ(fs::file_size(repository / "af_heart.bin"), 0u);
    EXPECT_EQ(voiceError("../ ./", repository, KokoroAneVariant::english),
              "KokoroAne download failed: Invalid voice name: ../ ./");
    EXPECT_EQ(hub.requests(), 0u);
}

TEST_F(KokoroDownloader, ShortRawVoicesFallBackToJsonForEnglishOnly) {
    const std::string shortBody = kokorotest::tinyVoicePackBytes().substr(4);
    hub.publish("ANE/am_adam.bin", shortBody);
    nlohmann::json pack = nlohmann::json::object();
    for (int k = 1; k <= 510; ++k) pack[std::to_string(k)] = std::vector<double>(256, k / 1000.0);
    hub.publish("voices/am_adam.json", pack.dump());
    const fs::path english = root() / "en";
    const fs::path file = ensureVoice("am_adam", english, KokoroAneVariant::english);
    EXPECT_EQ(brooksound::KokoroAneVoicePack::load(file).storage()[256 * 9], 0.01f);
    EXPECT_TRUE(log.contains("Converted voice pack 'am_adam' from voices/am_adam.json ("));

    hub.publish("ANE-zh/voices/zf_002.bin", shortBody);
    const fs::path mandarin = root() / "zh";
    const std::string error = voiceError("zf_002", mandarin, KokoroAneVariant::mandarin);
    EXPECT_EQ(error.rfind("KokoroAne voice 'zf_002' is not available for the mandarin variant. Available: af_maple, "
                          "af_sol, bf_vale, zf_001", 0), 0u) << error;
    EXPECT_FALSE(fs::exists(mandarin / "voices/zf_002.bin"));
    EXPECT_EQ(hub.requests("zf_002.json"), 0u);
}

TEST_F(KokoroDownloader, AnEnglishVoiceMissingInBothFormsListsTheEnglishVoices) {
    const std::string error = voiceError("af_nobody", root() / "en", KokoroAneVariant::english);
    const auto& voices = brooksound::KokoroAneVariants::availableVoices(KokoroAneVariant::english);
    ASSERT_EQ(voices.size(), 54u);
    std::string list;
    for (const auto& v : voices) list += (list.empty() ? "" : ", ") + v;
    EXPECT_EQ(error, "KokoroAne voice 'af_nobody' is not available for the english variant. Available: " + list);
    EXPECT_EQ(hub.requests("af_nobody.json"), 1u);
}

TEST_F(KokoroDownloader, RejectedJapaneseAssetsAreFetchedAgain) {
    const fs::path repository = root() / "ja";
    const fs::path assets = blocking([&] { return Downloader::ensureJapaneseG2PAssets(repository); });
    EXPECT_EQ(assets, repository / "g2p");
    const std::size_t fetched = hub.requests("ANE-ja/assets/");
    EXPECT_EQ(fetched, 5u);
    // An empty word list is rejected, removed and downloaded again; the sound files stay.
    std::ofstream(assets / "ja_words.txt", std::ios::trunc).close();
    blocking([&] { return Downloader::ensureJapaneseG2PAssets(repository); });
    EXPECT_EQ(hub.requests("ANE-ja/assets/"), fetched + 1);
    EXPECT_GT(fs::file_size(assets / "ja_words.txt"), 0u);
    EXPECT_TRUE(log.contains("Cached Japanese G2P asset 'ja_words.txt' rejected ("));
    // A rejected asset that cannot be removed (a folder holding a file) is kept and skipped without an error.
    fs::remove(assets / "matrix.bin");
    fs::create_directories(assets / "matrix.bin");
    std::ofstream(assets / "matrix.bin/x") << "x";
    EXPECT_NO_THROW(blocking([&] { return Downloader::ensureJapaneseG2PAssets(repository); }));
    EXPECT_TRUE(fs::is_directory(assets / "matrix.bin"));
    EXPECT_EQ(hub.requests("ANE-ja/assets/"), fetched + 1);
}

TEST_F(KokoroDownloader, OptionalMandarinAssetsWithoutNetwork) {
    quill::testing::ScopedEnv nowhere{"REGISTRY_URL", std::string("http://127.0.0.1:9")};
    const fs::path repository = root() / "zh";
    EXPECT_FALSE(blocking([&] { return Downloader::ensureJiebaHMMAssets(repository); }).has_value());
    EXPECT_FALSE(blocking([&] { return Downloader::ensureG2PWAssets(repository); }).has_value());
    EXPECT_EQ(log.count("Jieba HMM asset 'jieba_hmm_start.bin' unavailable ("), 1u);
    EXPECT_EQ(log.count("HMM segmentation disabled."), 1u);
    EXPECT_EQ(log.count("g2pW asset 'vocab.txt' unavailable ("), 1u);
    EXPECT_EQ(log.count("Mandarin G2P will run dict-only"), 1u);
    EXPECT_THROW(blocking([&] { return Downloader::ensureMandarinG2PAssets(repository); }), std::exception);
}

TEST_F(KokoroDownloader, G2pwTextFilesWithoutTheBundle) {
    const fs::path repository = root() / "zh";
    EXPECT_FALSE(blocking([&] { return Downloader::ensureG2PWAssets(repository); }).has_value());
    EXPECT_TRUE(fs::exists(repository / "g2pw/vocab.txt"));
    EXPECT_TRUE(fs::exists(repository / "g2pw/POLYPHONIC_CHARS.txt"));
    EXPECT_TRUE(log.contains("g2pW CoreML bundle missing at " + (repository / "g2pw/g2pw.mlmodelc").string() +
                             " \u2014 Mandarin G2P will run dict-only"));
    fs::create_directories(repository / "g2pw/g2pw.mlmodelc");
    EXPECT_EQ(blocking([&] { return Downloader::ensureG2PWAssets(repository); }), repository / "g2pw");
}

TEST_F(KokoroDownloader, LexiconCachesAndSharedModels) {
    const std::optional<fs::path> directory = root();
    const auto english = blocking([&] { return Downloader::ensureEnglishLexiconCache(directory); });
    ASSERT_TRUE(english.has_value());
    EXPECT_EQ(*english, root() / "kokoro/us_lexicon_cache.json");
    EXPECT_EQ(readText(*english), kokorotest::englishLexiconJson());
    hub.remove("fr_lexicon_cache.json");
    EXPECT_THROW(blocking([&] { return Downloader::ensureLexiconCacheFile("fr_lexicon_cache.json", directory); }),
                 std::exception);
    blocking([&] { return Downloader::ensureSharedG2PAssets(directory); });
    EXPECT_TRUE(fs::exists(root() / "kokoro/G2PDecoder.mlmodelc/model.mil"));

    blocking([&] { return Downloader::ensureMultilingualG2PModels(directory); });
    const fs::path inner = root() / "kokoro/MultilingualG2PEncoder.mlmodelc/analytics/coremldata.bin";
    EXPECT_TRUE(fs::exists(inner));
    const std::size_t before = hub.requests("MultilingualG2PEncoder");
    blocking([&] { return Downloader::ensureMultilingualG2PModels(directory); });
    EXPECT_EQ(hub.requests("MultilingualG2PEncoder"), before);  // complete: nothing asked
    fs::remove(inner);
    blocking([&] { return Downloader::ensureMultilingualG2PModels(directory); });
    EXPECT_TRUE(fs::exists(inner));
    EXPECT_GT(hub.requests("MultilingualG2PEncoder"), before);
}

} // namespace
