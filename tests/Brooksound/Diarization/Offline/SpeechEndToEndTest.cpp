#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/Diarization/DiarizationDER.hpp"
#include "Brooksound/Diarization/Offline/OfflineDiarizerManager.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Support/TempDir.hpp"
#include "Support/TwoVoiceSpeech.hpp"
#include "TinyOfflineModels.hpp"

using namespace brooksound;
namespace fs = std::filesystem;

// Random weights cannot tell the two voices apart; this run checks that real speech goes through every
// stage with models of the real shapes and comes out as a well-formed result.
TEST(OfflineSpeechEndToEnd, TwoVoiceRecordingThroughRandomModelsFromTheHub) {
    quill::testing::TempDir dir("wt-diar-offline-speech-");
    quill::testing::FakeHub hub;
    quill::setApplicationSupportOverride(dir.path() / "Support");
    ModelRegistry::setBaseURL(hub.baseURL());
    offlinetest::writeRandomRepository(dir.path() / "source");
    hub.addFolder(repoRepositoryId(Repo::diarizer), kDiarizerPinnedRevision, dir.path() / "source" / "speaker-diarization");
    fs::create_directories(dir.path() / "tmp");
    const char* previousTmp = std::getenv("TMPDIR");
    const std::optional<std::string> savedTmp = previousTmp ? std::optional<std::string>(previousTmp) : std::nullopt;
    setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);

    const auto speech = quill::testing::TwoVoiceSpeech::render(dir.path());
    speech.writeWav(dir.path() / "voices.wav");
    const double duration = double(speech.samples.size()) / 16000.0;
    OfflineDiarizerConfig config;
    config.exposeChunkEmbeddings = true;
    config.exportSettings.embeddingsPath = (dir.path() / "embeddings.json").string();
    OfflineDiarizerManager manager(config);
    manager.setHubSession(HubSession());
    const auto result = quill::runBlocking([&]() -> asio::awaitable<DiarizationResult> {
        co_return co_await manager.process(dir.path() / "voices.wav");
    });

    ASSERT_TRUE(manager.models());
    EXPECT_EQ(manager.models()->pldaPsi, std::vector<double>(128, 1.0));
    const std::regex label("S[1-9][0-9]*");
    std::vector<DERSpeakerSegment> hypothesis;
    for (size_t i = 0; i < result.segments.size(); ++i) {
        const auto& s = result.segments[i];
        EXPECT_TRUE(std::regex_match(s.speakerId, label)) << s.speakerId;
        EXPECT_LT(s.startTimeSeconds, s.endTimeSeconds);
        EXPECT_GE(s.startTimeSeconds, 0.0f);
        EXPECT_LE(s.endTimeSeconds, float(duration));
        EXPECT_GE(s.qualityScore, 0.0f);
        EXPECT_LE(s.qualityScore, 1.0f);
        if (i > 0) EXPECT_GE(s.startTimeSeconds, result.segments[i - 1].endTimeSeconds) << "exclusive and ordered";
        EXPECT_EQ(s.embedding.size(), 256u);
        hypothesis.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
    }
    ASSERT_TRUE(result.timings);
    const auto& t = *result.timings;
    for (double v : {t.modelCompilationSeconds, t.audioLoadingSeconds, t.segmentationSeconds, t.embeddingExtractionSeconds,
                     t.speakerClusteringSeconds, t.postProcessingSeconds, t.totalInferenceSeconds, t.totalProcessingSeconds})
        EXPECT_GE(v, 0.0);
    ASSERT_TRUE(result.chunkEmbeddings);
    const auto exported = [&] {
        std::ifstream in(dir.path() / "embeddings.json");
        return OfflineDiarizerManager::decodeExport(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }();
    ASSERT_EQ(exported.size(), result.chunkEmbeddings->size());
    for (size_t i = 0; i < exported.size(); ++i) {
        EXPECT_EQ(exported[i].embedding256, (*result.chunkEmbeddings)[i].embedding256);
        EXPECT_EQ("S" + std::to_string(exported[i].cluster + 1), (*result.chunkEmbeddings)[i].speakerId);
    }
    for (const auto& e : fs::directory_iterator(dir.path() / "tmp")) ADD_FAILURE() << "left behind: " << e.path();

    std::vector<DERSpeakerSegment> reference;
    for (const auto& s : speech.segments) reference.push_back({s.label, s.start, s.end});
    const auto der = DiarizationDER::compute(reference, hypothesis, 0.01, 0.0);
    EXPECT_TRUE(std::isfinite(der.der));
    EXPECT_GT(der.totalRefSpeech, 0.0);
    EXPECT_NEAR(der.der, (der.confusion + der.miss + der.falseAlarm) / der.totalRefSpeech, 1e-9);

    if (savedTmp) setenv("TMPDIR", savedTmp->c_str(), 1);
    else unsetenv("TMPDIR");
    ModelRegistry::setBaseURL(std::nullopt);
    quill::setApplicationSupportOverride(std::nullopt);
}
