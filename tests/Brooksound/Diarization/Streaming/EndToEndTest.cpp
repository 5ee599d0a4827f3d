#include <gtest/gtest.h>

#include <cmath>

#include "../../Models/FakeHub.hpp"
#include "Brooksound/Audio/AudioConverter.hpp"
#include "Brooksound/Diarization/DiarizationDER.hpp"
#include "Brooksound/Diarization/OfflineSortformer.hpp"
#include "Brooksound/Diarization/SortformerDiarizer.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Support/TempDir.hpp"
#include "Support/TwoVoiceSpeech.hpp"
#include "TinySortformer.hpp"

using namespace brooksound;
using namespace diartest;
namespace fs = std::filesystem;

namespace {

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

// Every slot's finalized segments as a hypothesis, labelled by slot.
std::vector<DERSpeakerSegment> hypothesis(const DiarizerTimeline& timeline) {
    std::vector<DERSpeakerSegment> out;
    for (const auto& [slot, speaker] : timeline.speakers())
        for (const auto& segment : speaker->finalizedSegments())
            out.push_back({"slot " + std::to_string(slot), segment.startTime(), segment.endTime()});
    return out;
}

// The error rate against the recording's reference is computed, and its parts add up: miss, false alarm
// and confusion are the reference time the rate counts.
void checkErrorRate(const DiarizerTimeline& timeline, const std::vector<DERSpeakerSegment>& reference, double referenceSeconds) {
    const auto segments = hypothesis(timeline);
    double hypothesisSeconds = 0;
    for (const auto& segment : segments) hypothesisSeconds += segment.end - segment.start;
    const auto result = DiarizationDER::compute(reference, segments, 0.01, 0.0);
    EXPECT_NEAR(result.totalRefSpeech, referenceSeconds, 0.02);
    EXPECT_TRUE(std::isfinite(result.der));
    EXPECT_GE(result.der, 0.0);
    for (double part : {result.miss, result.falseAlarm, result.confusion}) EXPECT_GE(part, 0.0);
    // Missed and confused time is reference time; false alarms are hypothesis time.
    EXPECT_LE(result.miss + result.confusion, result.totalRefSpeech + 1e-6);
    EXPECT_LE(result.falseAlarm, hypothesisSeconds + 0.02);
    EXPECT_NEAR(result.miss + result.falseAlarm + result.confusion, result.der * result.totalRefSpeech, 1e-6);
    for (const auto& [slot, speaker] : result.mapping) EXPECT_TRUE(speaker == "A" || speaker == "B") << slot << " -> " << speaker;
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

    // Two voices in turns (A, B, A), about 8 s, written as one WAV file, with its reference.
    const auto speech = quill::testing::TwoVoiceSpeech::render(dir.path());
    const fs::path wav = dir.path() / "two-voices.wav";
    speech.writeWav(wav);
    std::vector<DERSpeakerSegment> reference;
    double referenceSeconds = 0;
    for (const auto& segment : speech.segments) {
        reference.push_back({segment.label, segment.start, segment.end});
        referenceSeconds += segment.end - segment.start;
    }
    const auto audio = AudioConverter().resampleAudioFile(wav); // what the file form reads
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
    checkErrorRate(*streaming.timeline(), reference, referenceSeconds);

    SortformerDiarizer whole;
    whole.initialize(SortformerModels::loadFromHub(SortformerConfig::fastV2_1(), root, quill::ml::MLComputeUnits::cpuOnly, nullptr, session));
    auto complete = whole.processComplete(wav, std::nullopt, true);
    checkTimeline(*complete, frames, seconds);
    checkErrorRate(*complete, reference, referenceSeconds);
    EXPECT_EQ(complete->finalizedPredictions(), streaming.timeline()->finalizedPredictions());

    OfflineSortformerDiarizer offline;
    offline.initialize(quill::ml::MLComputeUnits::cpuOnly, nullptr, root, session);
    auto offlineTimeline = offline.process(wav);
    checkTimeline(*offlineTimeline, frames, seconds);
    checkErrorRate(*offlineTimeline, reference, referenceSeconds);
}
