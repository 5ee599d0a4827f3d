#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "../../Models/FakeHub.hpp"
#include "../Streaming/TinySortformer.hpp"
#include "Brooksound/Diarization/LSEEND/LSEENDDiarizer.hpp"
#include "Support/TempDir.hpp"
#include "TinyLSEEND.hpp"

using namespace brooksound;
using namespace diartest;
namespace fs = std::filesystem;

namespace {

// Tones with 10 ms raised-cosine edges over a faint noise floor: an abrupt edge or digital silence would put
// energy into every band, which the running mean turns into activity of the other slot.
struct Scene {
    std::vector<float> samples;
    Scene& tone(double frequency, double seconds) {
        Clip clip;
        clip.tone(frequency, seconds);
        auto part = clip.samples;
        const size_t ramp = std::min<size_t>(160, part.size() / 2);
        for (size_t i = 0; i < ramp; ++i) {
            const float g = 0.5f - 0.5f * std::cos(float(M_PI) * float(i) / float(ramp));
            part[i] *= g;
            part[part.size() - 1 - i] *= g;
        }
        const auto floor = Clip().noise(seconds, 0.003f, unsigned(samples.size() + 7)).samples;
        for (size_t i = 0; i < part.size() && i < floor.size(); ++i) part[i] += floor[i];
        samples.insert(samples.end(), part.begin(), part.end());
        return *this;
    }
    Scene& quiet(double seconds) {
        const auto floor = Clip().noise(seconds, 0.003f, unsigned(samples.size() + 11)).samples;
        samples.insert(samples.end(), floor.begin(), floor.end());
        return *this;
    }
};

class LSEENDDiarizerTest : public ::testing::Test {
protected:
    LSEENDModelPtr tiny(TinyLSEENDOptions options = {}) {
        const fs::path folder = dir.path() / ("m" + std::to_string(count++) + ".mlmodelc");
        writeTinyLSEEND(folder, options);
        return std::make_shared<LSEENDModel>(folder, quill::ml::MLComputeUnits::cpuOnly);
    }
    quill::testing::TempDir dir{"wt-cluster-lseend-diar-"};
    int count = 0;
};

// What enrollment must leave untouched when it gives up.
struct Observed {
    std::vector<float> predictions;
    int64_t finalizedFrames;
    std::map<int64_t, std::optional<std::string>> speakers;
    int64_t framesFed, melPending, audioPending, maskEnd;
    double stateValue;
    friend bool operator==(const Observed&, const Observed&) = default;
    friend void PrintTo(const Observed& o, std::ostream* os) {
        double sum = 0;
        for (float p : o.predictions) sum += p;
        *os << "{frames " << o.finalizedFrames << ", prediction sum " << sum << ", predictions " << o.predictions.size() << ", speakers";
        for (const auto& [i, n] : o.speakers) *os << " " << i << ":" << n.value_or("-");
        *os << ", fed " << o.framesFed << ", mel " << o.melPending << ", audio " << o.audioPending << ", mask " << o.maskEnd
            << ", state " << o.stateValue << "}";
    }
};

Observed observe(const LSEENDDiarizer& d) {
    Observed o;
    o.predictions = d.timeline()->finalizedPredictions();
    o.finalizedFrames = d.numFramesProcessed();
    for (const auto& [index, speaker] : d.timeline()->speakers()) o.speakers[index] = speaker->name();
    o.framesFed = d.framesFedToModel();
    o.melPending = d.session()->melQueue().pendingCount();
    o.audioPending = d.session()->audioQueue().pendingCount();
    o.maskEnd = d.session()->decoderMaskEnd();
    o.stateValue = d.session()->input().state().encRetKv->value(0);
    return o;
}

} // namespace

TEST_F(LSEENDDiarizerTest, UnconfiguredDiarizer) {
    LSEENDDiarizer d;
    EXPECT_FALSE(d.isAvailable());
    EXPECT_EQ(d.timeline()->numSpeakers(), 1);
    EXPECT_FLOAT_EQ(d.timeline()->config().frameDurationSeconds, 0.1f);
    EXPECT_FALSE(d.targetSampleRate());
    EXPECT_FALSE(d.modelFrameHz());
    EXPECT_FALSE(d.numSpeakers());
    EXPECT_NO_THROW(d.addAudio(std::vector<float>{}));
    for (auto call : std::vector<std::function<void()>>{
             [&] { d.process(); }, [&] { d.addAudio(std::vector<float>(10, 0.1f)); }, [&] { d.finalizeSession(); },
             [&] { d.processComplete(std::vector<float>(10), std::nullopt, std::nullopt, true); },
             [&] { d.enrollSpeaker(std::vector<float>(10), std::nullopt, "A", false); }}) {
        try {
            call();
            ADD_FAILURE() << "ran without a model";
        } catch (const LSEENDError& e) {
            EXPECT_EQ(e.code(), LSEENDError::Code::notInitialized);
        }
    }
}

TEST_F(LSEENDDiarizerTest, MetadataSetsSlotsAndFrameRate) {
    DiarizerTimelineConfig given(2, 0.08f);
    given.onsetThreshold = 0.7f;
    LSEENDDiarizer d(tiny(), given);
    EXPECT_TRUE(d.isAvailable());
    EXPECT_EQ(d.timeline()->numSpeakers(), 4);
    EXPECT_FLOAT_EQ(d.timeline()->config().frameDurationSeconds, 0.04f);
    EXPECT_FLOAT_EQ(d.timeline()->config().onsetThreshold, 0.7f);
    EXPECT_EQ(d.targetSampleRate(), 16000);
    EXPECT_EQ(d.numSpeakers(), 4);

    auto m = tinyLSEENDMetadata();
    m.frameDurationSeconds = 0.1f;
    LSEENDDiarizer tenth(tiny({.metadata = m}));
    ASSERT_TRUE(tenth.modelFrameHz());
    EXPECT_DOUBLE_EQ(*tenth.modelFrameHz(), 9.99999985098839);
}

TEST_F(LSEENDDiarizerTest, WarmupDropsTheDelayFrames) {
    struct Case {
        int64_t convDelay;
        std::vector<int64_t> framesAfterEachStep;
    };
    const Case cases[] = {{2, {3, 8, 13}}, {7, {0, 3, 8}}, {0, {5, 10, 15}}};
    for (const auto& c : cases) {
        SCOPED_TRACE("convDelay " + std::to_string(c.convDelay));
        auto m = tinyLSEENDMetadata();
        m.convDelay = c.convDelay;
        LSEENDDiarizer d(tiny({.metadata = m}));
        const auto audio = Scene().tone(kToneA, 0.206).tone(kToneB, 0.2).tone(kToneA, 0.2).samples;
        d.addAudio(std::span(audio).first(3296));
        const auto first = d.process();
        EXPECT_EQ(first.has_value(), c.framesAfterEachStep[0] > 0);
        EXPECT_EQ(d.numFramesProcessed(), c.framesAfterEachStep[0]);
        d.addAudio(std::span(audio).subspan(3296, 3200));
        d.process();
        EXPECT_EQ(d.numFramesProcessed(), c.framesAfterEachStep[1]);
        EXPECT_FALSE(d.process()) << "no ready window";
        EXPECT_EQ(d.numFramesProcessed(), c.framesAfterEachStep[1]);
        d.process(std::span(audio).subspan(6496, 3200));
        EXPECT_EQ(d.numFramesProcessed(), c.framesAfterEachStep[2]);
        EXPECT_EQ(d.framesFedToModel(), 15);
        EXPECT_EQ(d.session()->input().state().encRetScale->value(0), 3.0);
    }
}

TEST_F(LSEENDDiarizerTest, ToneBandsLandInTheirSlots) {
    LSEENDDiarizer d(tiny());
    const auto audio = Scene().quiet(1.0).tone(kToneA, 1.0).quiet(1.0).tone(kToneB, 1.0).quiet(0.5).samples;
    auto timeline = d.processComplete(audio, std::nullopt, std::nullopt, true);
    const auto speakers = timeline->speakers();
    ASSERT_TRUE(speakers.count(0) && speakers.count(1));
    // 25 frames per second: tone A from 1 s, tone B from 3 s.
    const auto a = speakers.at(0)->finalizedSegments(), b = speakers.at(1)->finalizedSegments();
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NEAR(a.front().startTime(), 1.0, 0.15);
    EXPECT_NEAR(a.back().endTime(), 2.0, 0.3);
    EXPECT_NEAR(b.front().startTime(), 3.0, 0.15);
    EXPECT_NEAR(b.back().endTime(), 4.0, 0.3);
    EXPECT_FALSE(speakers.count(2) || speakers.count(3));
    // Timeline frames cover the recording, flush padding aside.
    EXPECT_NEAR(double(timeline->numFinalizedFrames()) * 0.04, 4.5, 0.3);
}

TEST_F(LSEENDDiarizerTest, FinalizeAndCompleteProcessing) {
    LSEENDDiarizer d(tiny());
    const auto audio = Scene().quiet(0.5).tone(kToneA, 0.8).quiet(0.5).samples;
    d.addAudio(audio);
    d.process();
    EXPECT_TRUE(d.finalizeSession() || d.numFramesProcessed() > 0);
    const auto frames = d.numFramesProcessed();
    EXPECT_FALSE(d.finalizeSession());
    EXPECT_EQ(d.numFramesProcessed(), frames);
    d.reset();
    EXPECT_EQ(d.numFramesProcessed(), 0);
    d.addAudio(audio);
    EXPECT_TRUE(d.finalizeSession());

    // A named speaker without segments survives processComplete; with segments everything goes.
    d.reset();
    d.timeline()->nameSpeaker("Ann", 3);
    int64_t calls = 0, lastTotal = -1;
    auto timeline = d.processComplete(audio, std::nullopt, std::nullopt, true, [&](int64_t done, int64_t total, int64_t chunks) {
        ++calls;
        EXPECT_EQ(done, chunks * 3200);
        lastTotal = total;
    });
    EXPECT_GT(calls, 0);
    EXPECT_EQ(lastTotal, calls * 3200);
    ASSERT_TRUE(timeline->speakers().count(3));
    EXPECT_EQ(timeline->speakers().at(3)->name(), "Ann");
    ASSERT_TRUE(timeline->hasSegments());
    timeline = d.processComplete(audio, std::nullopt, std::nullopt, true);
    EXPECT_FALSE(timeline->speakers().count(3));
    EXPECT_EQ(timeline, d.timeline()) << "processComplete keeps the timeline object";

    // The same with an explicit choice.
    d.timeline()->nameSpeaker("Bo", 2);
    d.processComplete(audio, std::nullopt, true, true);
    EXPECT_EQ(d.timeline()->speakers().at(2)->name(), "Bo");
}

TEST_F(LSEENDDiarizerTest, CleanupAndReinitialize) {
    LSEENDDiarizer d(tiny());
    const auto audio = Scene().quiet(0.5).tone(kToneA, 0.8).quiet(0.5).samples;
    auto timeline = d.processComplete(audio, std::nullopt, std::nullopt, true);
    const auto segments = timeline->speakers().at(0)->finalizedSegments();
    d.cleanup();
    EXPECT_FALSE(d.isAvailable());
    EXPECT_FALSE(d.numSpeakers());
    EXPECT_EQ(d.timeline(), timeline);
    EXPECT_EQ(d.timeline()->speakers().at(0)->finalizedSegments(), segments);
    EXPECT_THROW(d.process(), LSEENDError);

    d.initialize(tiny());
    EXPECT_TRUE(d.isAvailable());
    EXPECT_NE(d.timeline(), timeline) << "a new model brings a new timeline";
    EXPECT_TRUE(d.timeline()->speakers().empty());
    EXPECT_EQ(d.numFramesProcessed(), 0);
}

TEST_F(LSEENDDiarizerTest, ConcurrentCallsAreSerialized) {
    LSEENDDiarizer once(tiny());
    const auto audio = Scene().quiet(0.3).tone(kToneA, 0.6).tone(kToneB, 0.6).quiet(0.3).samples;
    const auto expected = once.processComplete(audio, std::nullopt, false, true)->finalizedPredictions();
    LSEENDDiarizer shared(tiny());
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 3; ++k) shared.processComplete(audio, std::nullopt, false, true);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared.timeline()->finalizedPredictions(), expected);
}

// ---- enrollment ----

TEST_F(LSEENDDiarizerTest, SilenceEnrollsNobodyAndChangesNothing) {
    LSEENDDiarizer d(tiny());
    const auto stream = Scene().quiet(0.5).tone(kToneA, 1.0).quiet(0.3).samples;
    d.process(stream);
    const auto before = observe(d);
    quill::testing::LogCapture log;
    EXPECT_FALSE(d.enrollSpeaker(std::vector<float>(16000, 0.0f), std::nullopt, "Ann", false));
    EXPECT_EQ(observe(d), before);
    EXPECT_TRUE(log.contains("Enrolling speaker mid session. The timeline will be reset if successful."));
    // The stream goes on as if nothing had happened.
    LSEENDDiarizer straight(tiny());
    straight.process(stream);
    const auto more = Scene().tone(kToneB, 0.6).samples;
    d.process(more);
    straight.process(more);
    EXPECT_EQ(d.timeline()->finalizedPredictions(), straight.timeline()->finalizedPredictions());
}

TEST_F(LSEENDDiarizerTest, EnrollmentNamesTheRecordingsSlot) {
    LSEENDDiarizer d(tiny());
    quill::testing::LogCapture log;
    const auto recording = Scene().quiet(0.5).tone(kToneB, 1.5).quiet(0.3).samples;
    auto speaker = d.enrollSpeaker(recording, std::nullopt, "Bea", false);
    ASSERT_TRUE(speaker);
    EXPECT_FALSE(log.contains("Enrolling speaker mid session"));
    EXPECT_EQ(speaker->index(), 1);
    EXPECT_EQ(speaker->name(), "Bea");
    EXPECT_FALSE(d.timeline()->hasSegments());
    EXPECT_EQ(d.numFramesProcessed(), 0);
    EXPECT_EQ(d.framesFedToModel(), 0);
    EXPECT_GT(d.session()->input().state().encRetKv->value(0), 0.0) << "the model state goes on from the recording";
    EXPECT_EQ(d.timeline()->speakers().at(1), speaker);

    // The stream after it: tone B is Bea's.
    auto update = d.process(Scene().tone(kToneB, 1.0).quiet(0.5).samples);
    d.finalizeSession();
    EXPECT_TRUE(d.timeline()->speakers().at(1)->hasSegments());
    EXPECT_EQ(d.timeline()->speakers().at(1)->name(), "Bea");
}

TEST_F(LSEENDDiarizerTest, NamedSlotsNeedPermission) {
    const auto recording = Scene().quiet(0.5).tone(kToneA, 1.5).quiet(0.3).samples;
    // A noise floor first, so that the flush's zeros do not stand out in the running mean.
    const auto floor = Scene().quiet(2.0).samples;
    {
        LSEENDDiarizer d(tiny());
        d.process(floor);
        d.timeline()->nameSpeaker("Ann", 0);
        const auto before = observe(d);
        EXPECT_FALSE(d.enrollSpeaker(recording, std::nullopt, "Bob", false));
        EXPECT_EQ(observe(d), before);
        auto speaker = d.enrollSpeaker(recording, std::nullopt, "Bob", true);
        ASSERT_TRUE(speaker);
        EXPECT_EQ(speaker->index(), 0);
        EXPECT_EQ(speaker->name(), "Bob");
    }
    {
        // A free slot beats a named one with a higher score.
        LSEENDDiarizer d(tiny());
        d.process(floor);
        d.timeline()->nameSpeaker("Ann", 0);
        const auto both = Scene().quiet(0.5).tone(kToneA, 1.5).quiet(0.3).tone(kToneB, 0.6).quiet(0.3).samples;
        auto speaker = d.enrollSpeaker(both, std::nullopt, "Cy", false);
        ASSERT_TRUE(speaker);
        EXPECT_EQ(speaker->index(), 1);
        EXPECT_EQ(d.timeline()->speakers().at(0)->name(), "Ann");
    }
    {
        // Without a name the only scored slot is taken and its old name cleared.
        LSEENDDiarizer d(tiny());
        d.process(floor);
        d.timeline()->nameSpeaker("Ann", 0);
        auto speaker = d.enrollSpeaker(recording, std::nullopt, std::nullopt, false);
        ASSERT_TRUE(speaker);
        EXPECT_EQ(speaker->index(), 0);
        EXPECT_FALSE(speaker->name());
    }
}

TEST_F(LSEENDDiarizerTest, FailedEnrollmentRestoresEverything) {
    // The stream takes steps 1 to 10; the recording fails at step 14.
    LSEENDDiarizer d(tiny({.failAtStep = 14}));
    const auto stream = Scene().quiet(0.5).tone(kToneA, 1.5).quiet(0.1).samples;
    d.process(std::span(stream).first(3296 + 9 * 3200));
    ASSERT_EQ(d.session()->input().state().encRetScale->value(0), 10.0);
    const auto before = observe(d);
    const auto recording = Scene().tone(kToneB, 1.5).quiet(0.3).samples;
    EXPECT_ANY_THROW(d.enrollSpeaker(recording, std::nullopt, "Bea", false));
    EXPECT_EQ(observe(d), before);
    EXPECT_EQ(d.session()->input().state().encRetScale->value(0), 10.0);
}
