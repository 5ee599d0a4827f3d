#include <gtest/gtest.h>

#include <cmath>

#include "../../Models/FakeHub.hpp"
#include "../LSEEND/TinyLSEEND.hpp"
#include "../Nemotron/TinyNemotron3.hpp"
#include "Brooksound/Diarization/DiarizationDER.hpp"
#include "Brooksound/Diarization/LSEEND/LSEENDDiarizer.hpp"
#include "Brooksound/Diarization/Nemotron/Nemotron3Diarizer.hpp"
#include "Brooksound/Models/ModelRegistry.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/Files/ApplicationSupport.hpp"
#include "Support/TempDir.hpp"
#include "Support/TwoVoiceSpeech.hpp"

using namespace brooksound;
using namespace diartest;
namespace fs = std::filesystem;

namespace {

class DiarizersEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        quill::setApplicationSupportOverride(dir.path() / "Support");
        ModelRegistry::setBaseURL(hub.baseURL());
        speech = quill::testing::TwoVoiceSpeech::render(dir.path());
        for (const auto& s : speech.segments) reference.push_back({s.label, float(s.start), float(s.end)});
        seconds = double(speech.samples.size()) / 16000.0;
    }
    void TearDown() override {
        ModelRegistry::setBaseURL(std::nullopt);
        quill::setApplicationSupportOverride(std::nullopt);
    }

    void checkErrorRate(const std::vector<DERSpeakerSegment>& hypothesis) {
        const auto result = DiarizationDER::compute(reference, hypothesis, 0.01, 0.0);
        double referenceSeconds = 0;
        for (const auto& s : speech.segments) referenceSeconds += s.end - s.start;
        EXPECT_NEAR(result.totalRefSpeech, referenceSeconds, 0.02);
        EXPECT_TRUE(std::isfinite(result.der));
        EXPECT_GE(result.der, 0.0);
        EXPECT_NEAR(result.miss + result.falseAlarm + result.confusion, result.der * result.totalRefSpeech, 1e-6);
        for (const auto& [slot, speaker] : result.mapping) EXPECT_TRUE(speaker == "A" || speaker == "B") << slot;
    }

    quill::testing::TempDir dir{"wt-cluster-e2e-"};
    quill::testing::FakeHub hub;
    HubSession session;
    quill::testing::TwoVoiceSpeech speech;
    std::vector<DERSpeakerSegment> reference;
    double seconds = 0;
};

} // namespace

TEST_F(DiarizersEndToEndTest, LSEENDStreamsTheTwoVoices) {
    // The bench dimensions with random weights, published where the dihard3 100 ms model lives.
    auto m = tinyLSEENDMetadata();
    m.nUnits = 256;
    m.nHeads = 4;
    m.encNLayers = 4;
    m.decNLayers = 2;
    m.convKernelSize = 15;
    m.frameDurationSeconds = 0.1f;
    m.chunkSize = 10;
    m.subsampling = 10;
    m.contextSize = 9;
    m.convDelay = 2;
    const fs::path source = dir.path() / "source";
    writeTinyLSEEND(source / "optimized/dih3/100ms/ls_eend_dih3_100ms.mlmodelc", {.metadata = m, .randomInner = true});
    hub.addFolder(repoRepositoryId(Repo::lseendDihard3), "main", source);

    auto diarizer = LSEENDDiarizer::load(ModelNames::LSEEND::Variant::dihard3, ModelNames::LSEEND::StepSize::step100ms,
                                         std::nullopt, dir.path() / "Models", session);
    ASSERT_EQ(diarizer->modelFrameHz().value_or(0), 1.0 / double(0.1f));
    double lastState = diarizer->session()->input().state().encRetKv->value(0);
    int64_t steps = 0;
    for (size_t at = 0; at < speech.samples.size(); at += 320) {
        diarizer->process(std::span(speech.samples).subspan(at, std::min<size_t>(320, speech.samples.size() - at)));
        const double state = diarizer->session()->input().state().encRetKv->value(0);
        if (state != lastState) ++steps;
        EXPECT_TRUE(state == lastState || state == lastState + 1) << "one step at a time";
        lastState = state;
    }
    diarizer->finalizeSession();
    EXPECT_GE(steps, int64_t(seconds) - 1) << "the state changes every step";
    auto timeline = diarizer->timeline();
    // The frames cover the recording: the delay frames dropped at the start come back with the flush, which
    // also pads the last chunk (1 s here) and adds its own 0.306 s.
    const double covered = double(timeline->numFinalizedFrames()) * 0.1;
    EXPECT_GE(covered, seconds - 0.05);
    EXPECT_LE(covered, seconds + 1.0 + 0.31);
    for (float p : timeline->finalizedPredictions()) ASSERT_TRUE(p >= 0 && p <= 1);
    std::vector<DERSpeakerSegment> hypothesis;
    for (const auto& [slot, speaker] : timeline->speakers())
        for (const auto& s : speaker->finalizedSegments()) {
            EXPECT_GE(s.startTime(), 0.0f);
            EXPECT_LE(s.endTime(), covered + 1e-4);
            hypothesis.push_back({"slot " + std::to_string(slot), s.startTime(), s.endTime()});
        }
    checkErrorRate(hypothesis);

    // The whole recording in one call gives the same frames, from samples and from a file (16-bit, so close).
    const auto streamed = timeline->finalizedPredictions();
    diarizer->processComplete(speech.samples, std::nullopt, false, true);
    EXPECT_EQ(diarizer->timeline()->finalizedPredictions(), streamed);
    const fs::path wav = dir.path() / "two-voices.wav";
    speech.writeWav(wav);
    const auto fromFile = diarizer->processComplete(wav, false, true)->finalizedPredictions();
    ASSERT_EQ(fromFile.size(), streamed.size());
    float worst = 0;
    for (size_t i = 0; i < fromFile.size(); ++i) worst = std::max(worst, std::abs(fromFile[i] - streamed[i]));
    EXPECT_LT(worst, 0.05f);
    EXPECT_THROW(diarizer->processComplete(dir.path() / "missing.wav", false, true), std::exception);
}

TEST_F(DiarizersEndToEndTest, Nemotron3FusedAndSplitThroughTheHub) {
    for (const char* preset : {"fast32", "fast32-split"}) {
        SCOPED_TRACE(preset);
        const auto config = *Nemotron3Config::preset(preset);
        EXPECT_EQ(config.totalSequenceFrames(), 40 + 264 + 36);
        const fs::path source = dir.path() / (std::string("source-") + preset);
        writeTinyNemotron3(source, {.shape = config, .randomInner = true});
        hub.addFolder(repoRepositoryId(Repo::nemotron3Diarization), "main", source);
        auto models = Nemotron3Models::loadFromHub(config, dir.path() / "Models", quill::ml::MLComputeUnits::cpuOnly, nullptr, session);
        Nemotron3Diarizer diarizer(config, std::move(models));

        std::vector<float> streamed;
        for (size_t at = 0; at < speech.samples.size(); at += 320) {
            diarizer.addAudio(std::span(speech.samples).subspan(at, std::min<size_t>(320, speech.samples.size() - at)));
            for (const auto& r : diarizer.process()) streamed.insert(streamed.end(), r.probabilities.begin(), r.probabilities.end());
        }
        for (const auto& r : diarizer.finish()) streamed.insert(streamed.end(), r.probabilities.begin(), r.probabilities.end());
        const int64_t frames = int64_t(streamed.size()) / 8;
        EXPECT_EQ(frames, int64_t(speech.samples.size()) / 160 + 1) << "one row of 8 per 10 ms";
        for (float p : streamed) ASSERT_TRUE(p >= 0 && p <= 1);
        const auto complete = diarizer.processComplete(speech.samples);
        ASSERT_EQ(complete.size(), streamed.size());
        float worst = 0;
        for (size_t i = 0; i < complete.size(); ++i) worst = std::max(worst, std::abs(complete[i] - streamed[i]));
        EXPECT_LT(worst, 1e-4f);

        const auto segments = Nemotron3Diarizer::extractSegments(complete, frames, 8, 0.5f, 0.01f, 0.05f);
        std::vector<DERSpeakerSegment> hypothesis;
        for (const auto& s : segments) {
            EXPECT_GE(s.startSeconds, 0.0f);
            EXPECT_LE(s.endSeconds, seconds + 0.011);
            hypothesis.push_back({"slot " + std::to_string(s.speakerIndex), s.startSeconds, s.endSeconds});
        }
        checkErrorRate(hypothesis);
    }
}
