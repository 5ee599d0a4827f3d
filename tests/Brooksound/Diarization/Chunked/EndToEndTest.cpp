#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Diarization/CampPlusEmbedder.hpp"
#include "Brooksound/Diarization/DiarizerManager.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Support/TempDir.hpp"
#include "Support/TwoVoiceSpeech.hpp"
#include "TinyChunkedModels.hpp"

using namespace brooksound;
using namespace chunkedtest;
namespace fs = std::filesystem;

// The espeak-ng recording, read back from a WAV file, through models of the real shapes with random
// weights fetched from the loopback hub at the pinned revision. Random weights cannot tell the voices
// apart; this checks the plumbing, the database round trip and that identical audio finds the same ids.
TEST(ChunkedEndToEnd, TwoVoiceRecordingThroughRandomModels) {
    quill::testing::TempDir dir{"wt-diar-chunked-e2e-"};
    quill::setApplicationSupportOverride(dir.path() / "Support");
    quill::testing::FakeHub hub;
    ModelRegistry::setBaseURL(hub.baseURL());
    writeRandomSegmentation(dir.path() / "source" / "pyannote_segmentation.mlmodelc");
    writeRandomEmbedding(dir.path() / "source" / "wespeaker_v2.mlmodelc");
    hub.addFolder(repoRepositoryId(Repo::diarizer), kDiarizerPinnedRevision, dir.path() / "source");

    const auto speech = quill::testing::TwoVoiceSpeech::render(dir.path());
    speech.writeWav(dir.path() / "two-voices.wav");
    const auto samples = AudioConverter().resampleAudioFile(dir.path() / "two-voices.wav");
    ASSERT_GT(samples.size(), 16000u * 5);
    const double seconds = double(samples.size()) / 16000.0;

    auto models = DiarizerModels::download(dir.path() / "Models" / "speaker-diarization", std::nullopt, {}, HubSession());
    DiarizerManager first;
    first.initialize(models);
    std::vector<double> progress;
    auto result = first.diarize(samples, 16000, [&](double p) { progress.push_back(p); });
    // One progress call per 10 s chunk and a final 1.0.
    const size_t chunks = (samples.size() + 159999) / 160000;
    ASSERT_EQ(progress.size(), chunks + 1);
    EXPECT_EQ(progress.back(), 1.0);
    for (const auto& s : result.segments) {
        EXPECT_GE(s.startTimeSeconds, 0.0f);
        EXPECT_LE(s.endTimeSeconds, float(chunks * 10) + 1e-3f);
        EXPECT_LT(s.startTimeSeconds, float(seconds));
    }
    ASSERT_GT(first.speakerManager.speakerCount(), 0);
    ASSERT_FALSE(result.segments.empty());
    for (const auto& speaker : first.speakerManager.allSpeakers()) {
        double sum = 0;
        for (float v : speaker.currentEmbedding) sum += double(v) * v;
        EXPECT_NEAR(sum, 1.0, 1e-4) << speaker.id();
    }

    // The database survives JSON, and the same recording against it creates nobody.
    nlohmann::json stored = nlohmann::json::array();
    for (const auto& speaker : first.speakerManager.allSpeakers()) stored.push_back(speaker);
    std::vector<Speaker> loaded;
    for (const auto& j : nlohmann::json::parse(stored.dump())) loaded.push_back(speakerFromJson(j));
    DiarizerManager second;
    second.initialize(models);
    second.initializeKnownSpeakers(loaded);
    ASSERT_EQ(second.speakerManager.speakerCount(), first.speakerManager.speakerCount());
    auto again = second.diarize(samples);
    EXPECT_EQ(second.speakerManager.speakerCount(), first.speakerManager.speakerCount());
    ASSERT_EQ(again.segments.size(), result.segments.size());
    for (size_t i = 0; i < again.segments.size(); ++i) {
        EXPECT_EQ(again.segments[i].speakerId, result.segments[i].speakerId);
        EXPECT_EQ(again.segments[i].startTimeSeconds, result.segments[i].startTimeSeconds);
    }

    // A random CAM++ pair gives 192 finite values for each voice.
    writeTinyCampPlus(dir.path() / "campplus", CampNetwork::random);
    CampPlusEmbedder embedder(CampPlusModels::load(dir.path() / "campplus"));
    for (const auto& part : speech.segments) {
        const auto begin = size_t(part.start * 16000);
        std::vector<float> piece(16000, 0.0f);
        for (size_t i = 0; i < piece.size() && begin + i < samples.size(); ++i) piece[i] = samples[begin + i];
        const auto e = embedder.embed(piece);
        ASSERT_EQ(e.size(), 192u);
        for (float v : e) EXPECT_TRUE(std::isfinite(v));
    }
    ModelRegistry::setBaseURL(std::nullopt);
    quill::setApplicationSupportOverride(std::nullopt);
}
