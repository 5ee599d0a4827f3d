#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Audio/AudioWAV.hpp"
#include "Brooksound/Diarization/OfflineSortformer.hpp"
#include "Brooksound/Diarization/SortformerDiarizer.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Support/TempDir.hpp"
#include "TinySortformer.hpp"

using namespace brooksound;
using namespace diartest;
namespace fs = std::filesystem;

namespace {

// Renders a sentence with espeak-ng (headless: it writes the WAV without any audio device) and reads it at 16 kHz.
std::vector<float> speak(const fs::path& folder, const std::string& voice, const std::string& text) {
    const fs::path out = folder / (voice + ".wav");
    const std::string command = "/usr/bin/espeak-ng -v " + voice + " -s 150 -w '" + out.string() + "' '" + text + "'";
    if (std::system(command.c_str()) != 0 || !fs::exists(out)) return {};
    return AudioConverter().resampleAudioFile(out);
}

void checkTimeline(const DiarizerTimeline& timeline, int64_t expectedFrames, float seconds) {
    EXPECT_EQ(timeline.numFinalizedFrames(), expectedFrames);
    for (float p : timeline.finalizedPredictions()) ASSERT_TRUE(p >= 0.0f && p <= 1.0f) << p;
    for (const auto& [slot, speaker] : timeline.speakers()) {
        auto segments = speaker->finalizedSegments();
        for (size_t i = 0; i < segments.size(); ++i) {
            EXPECT_GE(segments[i].startTime(), 0.0f);
            EXPECT_LE(segments[i].endTime(), seconds + 0.08f);
            EXPECT_LT(segments[i].startFrame, segments[i].endFrame);
            if (i > 0) EXPECT_LE(segments[i - 1].endFrame, segments[i].startFrame) << "slot " << slot;
        }
    }
}

} // namespace

TEST(SortformerEndToEndTest, TwoVoicesThroughTheHubStreamingWholeAndOffline) {
    quill::testing::TempDir dir{"wt-diar-e2e-"};
    quill::testing::FakeHub hub;
    quill::setApplicationSupportOverride(dir.path() / "Support");
    ModelRegistry::setBaseURL(hub.baseURL());
    struct Restore {
        ~Restore() {
            ModelRegistry::setBaseURL(std::nullopt);
            quill::setApplicationSupportOverride(std::nullopt);
        }
    } restore;

    // Two voices one after the other, about 8 s, written as one WAV file.
    auto first = speak(dir.path(), "en-us", "The quarterly report is ready and the numbers look better than we expected.");
    auto second = speak(dir.path(), "en-gb+f3", "Thank you, I will read it tonight and send my notes tomorrow morning.");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    std::vector<float> audio = first;
    audio.insert(audio.end(), 8000, 0.0f);
    audio.insert(audio.end(), second.begin(), second.end());
    const fs::path wav = dir.path() / "two-voices.wav";
    const auto bytes = AudioWAV::makeData(audio, false, 16000);
    std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    audio = AudioConverter().resampleAudioFile(wav); // what the file form reads
    const float seconds = float(audio.size()) / 16000.0f;
    ASSERT_GT(seconds, 5.0f);
    const int64_t frames = ((int64_t(audio.size()) + 112) / 160 + 1 + 7) / 8;

    // Random-weight models with the real inputs and outputs, served by the hub.
    const fs::path source = dir.path() / "source";
    TinySortformerOptions options;
    options.randomInner = true;
    writeTinySortformer(source / "v3/fp16/Sortformer_v2.1.mlmodelc", options);
    writeTinyOfflineSortformer(source / "v3/fp16/SortformerOffline_v2.1.mlmodelc", true);
    hub.addFolder(repoRepositoryId(Repo::sortformer), "main", source);
    const HubSession session;
    const fs::path root = dir.path() / "Models";

    auto models = SortformerModels::loadFromHub(SortformerConfig::fastV2_1(), root, quill::ml::MLComputeUnits::cpuOnly, nullptr, session);
    SortformerDiarizer streaming;
    streaming.initialize(models);
    for (size_t at = 0; at < audio.size(); at += 320)
        streaming.process(std::span(audio.data() + at, std::min<size_t>(320, audio.size() - at)));
    streaming.finalizeSession();
    checkTimeline(*streaming.timeline(), frames, seconds);

    SortformerDiarizer whole;
    whole.initialize(SortformerModels::loadFromHub(SortformerConfig::fastV2_1(), root, quill::ml::MLComputeUnits::cpuOnly, nullptr, session));
    auto complete = whole.processComplete(wav, std::nullopt, true);
    checkTimeline(*complete, frames, seconds);
    EXPECT_EQ(complete->finalizedPredictions(), streaming.timeline()->finalizedPredictions());

    OfflineSortformerDiarizer offline;
    offline.initialize(quill::ml::MLComputeUnits::cpuOnly, nullptr, root, session);
    auto offlineTimeline = offline.process(wav);
    checkTimeline(*offlineTimeline, frames, seconds);
}
