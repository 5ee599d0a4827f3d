// The engine on real parts: the tiny batch family served by the fake hub on 127.0.0.1, the real batch
// recognizer and a SQLite catalog document.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "../../Brooksound/ASR/TinyAsrFamily.hpp"
#include "../../Brooksound/Models/FakeHub.hpp"
#include "Brooksound/ASR/AsrModels.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "EngineTestSupport.hpp"
#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "QuillmereApp/Services/Audio/AudioFileUtilities.hpp"
#include "QuillmereApp/Transcription/BrooksoundEngineAdapter.hpp"
#include "QuillmereApp/Transcription/TranscriptionRoutingService.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;
using brooksound::AsrModels;
using brooksound::AsrModelVersion;
using enginetest::run;
using Adapter = BrooksoundEngineAdapter;
namespace fs = std::filesystem;

namespace {

const std::string v2 = "Brookworks/parakeet-tdt-0.6b-v2-coreml";
const std::string v3 = "Brookworks/parakeet-tdt-0.6b-v3-coreml";

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class NoKeys final : public RemoteModelCredentialStore {
public:
    asio::awaitable<std::optional<std::string>> apiKey(std::string) override { co_return std::nullopt; }
    asio::awaitable<void> setAPIKey(std::string, std::string) override { co_return; }
    asio::awaitable<void> deleteAPIKey(std::string) override { co_return; }
};

// "hello world": tones 0, 1, a pause, tone 2.
std::vector<float> helloWorld() { return asrtest::ToneClip().tone(0, 8000).tone(1, 8000).silence(8000).tone(2, 8000).samples; }

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

class RealEngineTest : public enginetest::PrivateDataTest {
protected:
    void SetUp() override {
        PrivateDataTest::SetUp();
        clip = dir / "hello.wav";
        writeMonoSamplesToAudioFile(helloWorld(), clip, 16000);
    }

    // The tiny family on the hub under the version's repository; with `encoderV2` also as the newer encoder.
    void publish(AsrModelVersion version, bool encoderV2, bool breakEncoders = false) {
        const fs::path source = dir / "source" / brooksound::repoFolderName(brooksound::versionRepo(version));
        asrtest::writeTinyFamily(source, asrtest::helloOptions(version));
        const std::string repo = brooksound::repoRepositoryId(brooksound::versionRepo(version));
        for (const auto& entry : fs::recursive_directory_iterator(source)) {
            if (!entry.is_regular_file()) continue;
            std::string relative = fs::relative(entry.path(), source).generic_string();
            std::string content = readAll(entry.path());
            const bool encoder = relative.starts_with("Encoder.mlmodelc/");
            if (encoder && breakEncoders && relative.ends_with(".mil")) content = "broken";
            hub.addFile(repo, "main", relative, content, relative.ends_with("weight.bin"));
            if (encoder && encoderV2) {
                hub.addFile(repo, "main", "Encoder_v2.mlmodelc/" + relative.substr(17), content, relative.ends_with("weight.bin"));
            }
        }
    }

    std::shared_ptr<Adapter> makeAdapter() {
        auto dependencies = Adapter::Dependencies::live();
        auto load = dependencies.loadManager;
        dependencies.loadManager = [this, load](Adapter::ModelLoadTarget target, ModelDownloadProgressHandler progress) {
            ++loads;
            return load(target, std::move(progress));
        };
        dependencies.warmupAudioURL = [this]() -> std::optional<fs::path> { return clip; };
        return std::make_shared<Adapter>(store, dependencies);
    }

    fs::path clip;
    std::atomic<int> loads{0};
    std::shared_ptr<ModelCatalogStore> store = std::make_shared<ModelCatalogStore>(dir / "db.sqlite");
};

} // namespace

TEST_F(RealEngineTest, InstallDownloadsWithProgressAndStoresTheCatalog) {
    publish(AsrModelVersion::v2, false);
    auto adapter = makeAdapter();
    std::mutex mutex;
    std::vector<double> fractions;
    ModelDownloadProgressHandler progress = [&](const brooksound::DownloadProgress& p) {
        std::lock_guard lock(mutex);
        fractions.push_back(p.fractionCompleted);
    };
    run(adapter->install(Adapter::modelDefinition(v2).descriptor, progress));
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    auto document = run(store->load());
    ASSERT_TRUE(document.isLoaded());
    ASSERT_EQ(document.loaded()->installed.size(), 1u);
    EXPECT_EQ(document.loaded()->installed[0].id, v2);
    EXPECT_TRUE(Adapter::Dependencies::live().modelsExist(Adapter::ModelLoadTarget::parakeetV2));
}

TEST_F(RealEngineTest, V3FallsBackToTheOlderEncoder) {
    publish(AsrModelVersion::v3, false);
    auto adapter = makeAdapter();
    FileTranscriptionRequest request{clip, ResolvedTranscriptionTarget::local(v3), "en", {}};
    EXPECT_EQ(run(adapter->transcribeFile(request)).text, "hello world");
    const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
    EXPECT_TRUE(fs::exists(folder / "Encoder.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "Encoder_v2.mlmodelc"));
    EXPECT_TRUE(Adapter::Dependencies::live().modelsExist(Adapter::ModelLoadTarget::parakeetV3));
}

TEST_F(RealEngineTest, NewerEncoderIsUsedWhenServed) {
    publish(AsrModelVersion::v3, true);
    auto adapter = makeAdapter();
    run(adapter->manager(v3, std::nullopt));
    EXPECT_TRUE(fs::exists(AsrModels::defaultCacheDirectory(AsrModelVersion::v3) / "Encoder_v2.mlmodelc"));
}

TEST_F(RealEngineTest, WithBothEncodersBrokenTheOlderEncodersErrorIsThrown) {
    publish(AsrModelVersion::v3, false, /*breakEncoders=*/true);
    auto adapter = makeAdapter();
    try {
        run(adapter->manager(v3, std::nullopt));
        FAIL() << "expected a load failure";
    } catch (const std::exception& error) {
        const std::string message = error.what();
        // Not the newer encoder's missing download: the older one's broken program.
        EXPECT_EQ(message.find("Encoder_v2"), std::string::npos) << message;
        EXPECT_NE(message.find("expected 'program'"), std::string::npos) << message;
    }
    EXPECT_FALSE(run(adapter->isModelLoaded(v3)));
}

TEST_F(RealEngineTest, RoutingTranscribesAClipOnTheDevice) {
    publish(AsrModelVersion::v2, false);
    auto adapter = makeAdapter();
    auto registry = std::make_shared<BackendRegistry>(std::vector<std::shared_ptr<TranscriptionEngine>>{adapter});
    TranscriptionRoutingService routing(registry, std::make_shared<RemoteTranscriptionService>(
                                                      std::make_shared<NoKeys>(), std::make_shared<URLSessionRemoteTranscriptionTransport>()));
    FileTranscriptionRequest request{clip, ResolvedTranscriptionTarget::local(v2), std::nullopt, {}};
    auto [backend, transcript] = run(routing.transcribeFile(request));
    EXPECT_EQ(backend, "brook");
    EXPECT_EQ(transcript.text, "hello world");
    EXPECT_EQ(transcript.languageCode, std::optional<std::string>("en"));
    ASSERT_EQ(transcript.segments.size(), 1u);
    EXPECT_EQ(transcript.segments[0].startTime, 0);
    EXPECT_DOUBLE_EQ(transcript.segments[0].endTime, 2.0);

    SampleTranscriptionRequest samples{quill::UUID(), helloWorld(), 16000, ResolvedTranscriptionTarget::local(v2), "en", {}};
    EXPECT_EQ(run(routing.transcribeSamples(samples)).second.text, "hello world");
    EXPECT_TRUE(filesIn(dir / "tmp").empty());
}

TEST_F(RealEngineTest, PrewarmAndTwoTranscriptionsLoadOnce) {
    publish(AsrModelVersion::v2, false);
    auto adapter = makeAdapter();
    BackendRegistry registry({adapter});
    auto prewarm = enginetest::start(registry.prewarm(v2));
    FileTranscriptionRequest request{clip, ResolvedTranscriptionTarget::local(v2), std::nullopt, {}};
    auto first = enginetest::start(registry.transcribeFile(request));
    auto second = enginetest::start(registry.transcribeFile(request));
    prewarm.get();
    EXPECT_EQ(first.get().second.text, "hello world");
    EXPECT_EQ(second.get().second.text, "hello world");
    EXPECT_EQ(loads, 1);
}

TEST_F(RealEngineTest, UninstallDeletesTheRepositoryFolderAndToleratesItsAbsence) {
    publish(AsrModelVersion::v2, false);
    auto adapter = makeAdapter();
    const auto descriptor = Adapter::modelDefinition(v2).descriptor;
    run(adapter->install(descriptor, {}));
    const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v2);
    ASSERT_TRUE(fs::exists(folder));
    run(adapter->uninstall(descriptor));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(run(adapter->isModelLoaded(v2)));
    EXPECT_TRUE(run(adapter->installedModels()).empty());
    run(adapter->uninstall(descriptor)); // already gone
    auto document = run(store->load());
    ASSERT_TRUE(document.isLoaded());
    EXPECT_TRUE(document.loaded()->installed.empty());
}

TEST_F(RealEngineTest, LongSamplesGoThroughATemporaryFileAtTheCallersRate) {
    const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v2);
    asrtest::writeTinyFamily(folder, asrtest::helloOptions(AsrModelVersion::v2));
    auto asr = std::make_shared<brooksound::AsrManager>();
    run(asr->initialize(asrtest::loadTinyFamily(folder, asrtest::helloOptions(AsrModelVersion::v2))));
    BrookAsrManager manager(asr);
    std::vector<std::pair<std::string, double>> seen; // file name, its sample rate
    manager.setSampleFileObserver([&](const fs::path& file) {
        quill::audio::AudioFileReader reader(file);
        seen.emplace_back(file.filename().string(), reader.processingFormat().sampleRate);
    });

    auto direct = helloWorld();
    direct.resize(480000, 0.0f);
    EXPECT_EQ(run(manager.transcribeSamples(direct, 16000, "en", {})).text, "hello world");
    EXPECT_TRUE(seen.empty());

    // 480,001 samples at 16 kHz, and the same length at 48 kHz written at 48 kHz.
    auto longer = direct;
    longer.push_back(0.0f);
    EXPECT_EQ(run(manager.transcribeSamples(longer, 16000, "en", {})).text, "hello world");
    std::vector<float> at48k(480001 * 3, 0.0f);
    EXPECT_NO_THROW(run(manager.transcribeSamples(at48k, 48000, std::nullopt, {})));
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& [name, rate] : seen) {
        EXPECT_TRUE(name.starts_with("quillmere-brook-samples-") && name.ends_with(".wav")) << name;
        EXPECT_EQ(name.size(), std::string("quillmere-brook-samples-").size() + 36 + 4);
    }
    EXPECT_EQ(seen[0].second, 16000);
    EXPECT_EQ(seen[1].second, 48000);
    EXPECT_TRUE(filesIn(dir / "tmp").empty());

    // A failing recognition removes the file too.
    run(asr->cleanup());
    EXPECT_ANY_THROW(run(manager.transcribeSamples(longer, 16000, "en", {})));
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_TRUE(filesIn(dir / "tmp").empty());
}

TEST_F(RealEngineTest, WithoutADataFolderNothingIsPresentAndNothingIsRemoved) {
    const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v2);
    asrtest::writeTinyFamily(folder, asrtest::helloOptions(AsrModelVersion::v2));
    const auto live = Adapter::Dependencies::live();
    EXPECT_TRUE(live.modelsExist(Adapter::ModelLoadTarget::parakeetV2));
    {
        quill::testing::ScopedEnv noData{"XDG_DATA_HOME", nullptr};
        quill::testing::ScopedEnv noHome{"HOME", nullptr};
        EXPECT_FALSE(live.modelsExist(Adapter::ModelLoadTarget::parakeetV2));
        live.removeModels(Adapter::ModelLoadTarget::parakeetV2);
        EXPECT_TRUE(fs::exists(folder));
    }
    live.removeModels(Adapter::ModelLoadTarget::parakeetV2);
    EXPECT_FALSE(fs::exists(folder));
    live.removeModels(Adapter::ModelLoadTarget::parakeetUnifiedEnglish); // a folder that never existed
}
