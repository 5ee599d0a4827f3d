#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <asio/post.hpp>

#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Services/Audio/WakeWordStreamProcessor.hpp"
#include "Support/ServiceProcess.hpp"

namespace quillmere {
namespace {

constexpr float kLoud = 0.1f;
constexpr float kQuiet = 0.001f;

// Scores by scored call (0 once the script runs out); NaN in the script throws instead.
class ScriptedDetector final : public WakeWordScoring {
public:
    struct Call {
        int hop;       // the processor's hop number (1-based) when the call came
        bool prime;
        size_t samples;
    };
    explicit ScriptedDetector(std::vector<float> script) : script_(std::move(script)) {}

    bool isPrimed() const override { return primed_; }
    void reset() override {
        primed_ = false;
        ++resets;
    }
    std::optional<float> scoreHops(const std::vector<float>& samples, int hopCount) override {
        EXPECT_EQ(samples.size(), size_t(hopCount) * 1280 + 480);
        return next(false, samples.size());
    }
    std::optional<float> primeAndScore(const std::vector<float>& samples) override {
        primed_ = true;
        return next(true, samples.size());
    }

    int currentHop = 0;
    int resets = 0;
    std::vector<Call> calls;

private:
    std::optional<float> next(bool prime, size_t samples) {
        calls.push_back({currentHop, prime, samples});
        float s = index_ < script_.size() ? script_[index_] : 0.0f;
        ++index_;
        if (std::isnan(s)) {
            primed_ = false;
            throw std::runtime_error("scripted failure");
        }
        return s;
    }
    std::vector<float> script_;
    size_t index_ = 0;
    bool primed_ = false;
};

// Results sent by the test; each probe call waits for the next one.
class ScriptedProbe final : public WakeWordSpeechProbing {
public:
    asio::awaitable<std::optional<float>> probe(std::vector<float> samples) override {
        EXPECT_EQ(samples.size(), 4096u);
        calls.fetch_add(1);
        auto r = co_await results.next();
        co_return r ? *r : std::optional<float>();
    }
    asio::awaitable<void> reset() override {
        resets.fetch_add(1);
        co_return;
    }
    quill::Channel<std::optional<float>> results;
    std::atomic<int> calls{0};
    std::atomic<int> resets{0};
};

class Harness {
public:
    explicit Harness(std::vector<float> script, WakeWordTriggerGate gate = {0.4f, 3, 0}, std::shared_ptr<ScriptedProbe> probe = nullptr)
        : queue(quill::makeSerialExecutor()), detector(std::make_shared<ScriptedDetector>(std::move(script))), probe(probe) {
        processor = std::make_shared<WakeWordStreamProcessor>(queue, detector, nullptr, gate, probe,
                                                              [this](WakeWordStreamProcessor&, float s) {
                                                                  detections.push_back({detector->currentHop, s});
                                                              });
    }
    template <typename F>
    auto onQueue(F f) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto future = task.get_future();
        asio::post(queue, [&task] { task(); });
        return future.get();
    }
    // One hop of a constant level per call, numbered from 1.
    void hop(float level) {
        onQueue([&] {
            ++detector->currentHop;
            processor->ingest(std::vector<float>(1280, level));
            return 0;
        });
    }
    // Quiet every tenth hop (keeps the noise floor low), loud otherwise; hop 1 is quiet.
    void steady(int count) {
        for (int i = 0; i < count; ++i) hop((detector->currentHop + 1) % 10 == 1 ? kQuiet : kLoud);
    }
    void waitForProbeResult() {
        for (int i = 0; i < 20000 && onQueue([&] { return processor->isSpeechProbeInFlight(); }); ++i) std::this_thread::yield();
    }
    std::vector<int> scoredHops() const {
        std::vector<int> h;
        for (const auto& c : detector->calls) h.push_back(c.hop);
        return h;
    }

    quill::Executor queue;
    std::shared_ptr<ScriptedDetector> detector;
    std::shared_ptr<ScriptedProbe> probe;
    std::shared_ptr<WakeWordStreamProcessor> processor;
    std::vector<std::pair<int, float>> detections;
};

TEST(WakeWordSoundGateTest, OpensOnThreeOfFiveAndClosesAfterTwelveQuiet) {
    WakeWordSoundGate g;
    EXPECT_FALSE(g.update(0.0f));  // digital silence is never sound: the threshold stays at 0.002
    EXPECT_FALSE(g.update(0.0019f));
    EXPECT_TRUE(g.update(0.002f));
    EXPECT_FALSE(g.isOpen);
    EXPECT_FALSE(g.update(0.001f));
    EXPECT_TRUE(g.update(0.01f));
    EXPECT_FALSE(g.isOpen);  // two of the last five
    EXPECT_TRUE(g.update(0.02f));
    EXPECT_TRUE(g.isOpen);   // three of the last five
    for (int i = 0; i < 11; ++i) {
        g.update(0.0f);
        EXPECT_TRUE(g.isOpen) << i;
    }
    g.update(0.0f);
    EXPECT_FALSE(g.isOpen);
    EXPECT_TRUE(g.recentSound.empty());
    for (int i = 0; i < 60; ++i) g.update(0.5f);
    EXPECT_EQ(g.recentRMS.size(), 40u);
    EXPECT_EQ(g.recentSound.size(), 5u);
}

TEST(FloatRingBufferTest, KeepsTheNewestSamplesInOrder) {
    FloatRingBuffer r(5);
    std::vector<float> a = {1, 2, 3};
    r.append(a.data(), a.size());
    EXPECT_EQ(r.latest(10), (std::vector<float>{1, 2, 3}));
    std::vector<float> b = {4, 5, 6, 7};
    r.append(b.data(), b.size());
    EXPECT_EQ(r.count, 5u);
    EXPECT_EQ(r.latest(5), (std::vector<float>{3, 4, 5, 6, 7}));
    EXPECT_EQ(r.latest(2), (std::vector<float>{6, 7}));
    std::vector<float> c = {10, 11, 12, 13, 14, 15, 16};
    r.append(c.data(), c.size());
    EXPECT_EQ(r.latest(5), (std::vector<float>{12, 13, 14, 15, 16}));
    FloatRingBuffer empty(0);
    empty.append(c.data(), c.size());
    EXPECT_TRUE(empty.latest(3).empty());
}

TEST(WakeWordStreamProcessorTest, FirstScoreAtHop26AndOnlyConsecutiveHopsDetect) {
    Harness h({0.5f, 0.5f, 0.2f, 0.5f, 0.5f, 0.5f});
    h.steady(100);
    ASSERT_FALSE(h.detector->calls.empty());
    EXPECT_EQ(h.detector->calls[0].hop, 26);
    EXPECT_TRUE(h.detector->calls[0].prime);
    EXPECT_EQ(h.detector->calls[0].samples, 32480u);
    ASSERT_EQ(h.detections.size(), 1u);
    EXPECT_EQ(h.detections[0], (std::pair<int, float>{31, 0.5f}));
    // Cooldown: hops 32 ... 55 are not scored; the detector fell 16 hops behind meanwhile and primes again.
    auto scored = h.scoredHops();
    for (int hop : scored) EXPECT_TRUE(hop <= 31 || hop >= 56) << hop;
    auto at56 = std::find_if(h.detector->calls.begin(), h.detector->calls.end(), [](auto& c) { return c.hop == 56; });
    ASSERT_NE(at56, h.detector->calls.end());
    EXPECT_TRUE(at56->prime);
    EXPECT_GE(h.detector->resets, 1);
}

TEST(WakeWordStreamProcessorTest, ClosedGateResetsTheCountAndTheDetectorCatchesUp) {
    Harness h(std::vector<float>(200, 0.5f), {0.4f, 1000, 0});
    h.steady(40);
    int before = h.onQueue([&] { return h.processor->triggerGate().hopsAboveThreshold; });
    EXPECT_EQ(before, 15);  // hops 26 ... 40
    for (int i = 0; i < 12; ++i) h.hop(kQuiet);
    EXPECT_FALSE(h.onQueue([&] { return h.processor->soundGate().isOpen; }));
    EXPECT_EQ(h.onQueue([&] { return h.processor->triggerGate().hopsAboveThreshold; }), 0);
    // Closed for 3 more quiet hops, then 3 loud hops reopen it: the primed detector is 6 hops behind
    // (the closing hop, 3 quiet, 2 loud before the gate opens) and scores 7 hops in one step.
    for (int i = 0; i < 3; ++i) h.hop(kQuiet);
    for (int i = 0; i < 3; ++i) h.hop(kLoud);
    const auto& last = h.detector->calls.back();
    EXPECT_EQ(last.hop, 58);
    EXPECT_FALSE(last.prime);
    EXPECT_EQ(last.samples, 7u * 1280 + 480);
    EXPECT_EQ(h.onQueue([&] { return h.processor->stats().catchUps; }), 1);
}

TEST(WakeWordStreamProcessorTest, DetectorFailureResetsAndPrimesAgain) {
    Harness h({0.5f, 0.5f, std::nanf(""), 0.5f, 0.5f, 0.5f});
    h.steady(40);
    ASSERT_GE(h.detector->calls.size(), 6u);
    EXPECT_TRUE(h.detector->calls[3].prime);  // after the failure at hop 28
    EXPECT_EQ(h.detector->calls[3].hop, 29);
    ASSERT_EQ(h.detections.size(), 1u);
    EXPECT_EQ(h.detections[0].first, 31);
}

TEST(WakeWordStreamProcessorTest, StatisticsRestartEvery125Hops) {
    Harness h({});
    h.steady(124);
    auto s = h.onQueue([&] { return h.processor->stats(); });
    EXPECT_EQ(s.hops, 124);
    EXPECT_GT(s.soundHops, 0);
    EXPECT_GT(s.scoredHops, 0);
    EXPECT_FLOAT_EQ(s.noiseFloor, kQuiet);
    h.steady(1);
    EXPECT_EQ(h.onQueue([&] { return h.processor->stats(); }), WakeWordListenerStats{});
}

TEST(WakeWordStreamProcessorTest, StoppedProcessorIgnoresLaterBatches) {
    Harness h({});
    h.steady(3);
    h.processor->stop();
    h.steady(3);
    EXPECT_TRUE(h.onQueue([&] { return h.processor->isStopped(); }));
    EXPECT_EQ(h.onQueue([&] { return h.processor->stats().hops; }), 3);
}

TEST(WakeWordStreamProcessorTest, PartialHopsWaitForTheRest) {
    Harness h({});
    h.onQueue([&] {
        h.processor->ingest(std::vector<float>(1000, kLoud));
        h.processor->ingest(std::vector<float>(2000, kLoud));
        return 0;
    });
    EXPECT_EQ(h.onQueue([&] { return h.processor->stats().hops; }), 2);
}

// A batch the converter cannot take (its output would not fit any buffer) is dropped whole; the run goes
// on with the next batch, whose hops alone are processed.
TEST(WakeWordStreamProcessorTest, BatchWhoseConversionFailsIsDropped) {
    auto queue = quill::makeSerialExecutor();
    auto converter = StreamingAudioConverter::make(1.0, 16000.0, SampleRateConverterAlgorithm::normal, 64);
    ASSERT_TRUE(converter);
    auto processor = std::make_shared<WakeWordStreamProcessor>(queue, std::make_shared<ScriptedDetector>(std::vector<float>{}), std::move(converter),
                                                               WakeWordTriggerGate{0.4f, 3, 0}, nullptr, [](WakeWordStreamProcessor&, float) {});
    auto hopsAfter = [&](size_t samples) {
        std::packaged_task<int()> task([&] {
            processor->ingest(std::vector<float>(samples, kLoud));
            return int(processor->stats().hops);
        });
        auto result = task.get_future();
        asio::post(queue, [&task] { task(); });
        return result.get();
    };
    // 300000 samples at 1 Hz would become 4.8 billion at 16 kHz.
    EXPECT_EQ(hopsAfter(300000), 0);
    // The converter holds back its filter's delay, so the next batch is long enough to come out.
    int hops = hopsAfter(1000);
    EXPECT_GT(hops, 0);
    EXPECT_LE(hops, 1000 * 16000 / WakeWordStreamProcessor::kHop);
}

TEST(WakeWordStreamProcessorTest, SpeechOnlyRunsScoreDuringAHold) {
    auto probe = std::make_shared<ScriptedProbe>();
    Harness h(std::vector<float>(200, 0.1f), {0.4f, 3, 0}, probe);
    h.steady(30);
    // The gate opened at hop 4; a probe went out at hop 7 (4096 samples of open-gate audio).
    // Probe steps and resets run in tasks of their own.
    ASSERT_TRUE(quill::testing::waitUntil([&] { return probe->calls.load() == 1; }));
    probe->results.send(0.3f);
    h.waitForProbeResult();
    EXPECT_EQ(h.onQueue([&] { return h.processor->speechHoldRemaining(); }), 0);
    h.steady(4);  // next probe
    ASSERT_TRUE(quill::testing::waitUntil([&] { return probe->calls.load() == 2; }));
    EXPECT_TRUE(h.detector->calls.empty());
    probe->results.send(0.5f);
    h.waitForProbeResult();
    EXPECT_EQ(h.onQueue([&] { return h.processor->speechHoldRemaining(); }), 25);
    h.steady(1);
    ASSERT_EQ(h.detector->calls.size(), 1u);
    // The hold counts down before the check: 24 hops in all are scored, then the hold expires.
    h.steady(25);
    EXPECT_EQ(h.detector->calls.size(), 24u);
    EXPECT_EQ(h.onQueue([&] { return h.processor->speechHoldRemaining(); }), 0);
    EXPECT_EQ(h.onQueue([&] { return h.processor->triggerGate().hopsAboveThreshold; }), 0);
}

TEST(WakeWordStreamProcessorTest, ProbeResultFromAnEarlierGenerationIsIgnored) {
    auto probe = std::make_shared<ScriptedProbe>();
    Harness h({}, {0.4f, 3, 0}, probe);
    h.steady(8);
    ASSERT_TRUE(quill::testing::waitUntil([&] { return probe->calls.load() == 1; }));
    for (int i = 0; i < 12; ++i) h.hop(kQuiet);  // closes the gate: a new generation
    EXPECT_TRUE(quill::testing::waitUntil([&] { return probe->resets.load() >= 1; }));
    for (int i = 0; i < 3; ++i) h.hop(kLoud);   // opens again
    probe->results.send(0.9f);
    h.waitForProbeResult();
    EXPECT_EQ(h.onQueue([&] { return h.processor->speechHoldRemaining(); }), 0);
}

} // namespace
} // namespace quillmere
