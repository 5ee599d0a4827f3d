// The enhancement stream over tiny models: block assembly, exact delay removal, the model contract, the
// first-come-first-served operation gate and recovery after a failed model call.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "Brooksound/Enhancement/LocalVqeStream.hpp"
#include "Platform/MLRuntime/Float16.hpp"
#include "Support/TempDir.hpp"
#include "TinyVqeModels.hpp"

using namespace brooksound;
using vqetest::Enhanced;

namespace {

using Samples = std::vector<float>;

Samples noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    Samples out(n);
    for (auto& v : out) v = u(rng);
    return out;
}

Samples sum(const Samples& a, const Samples& b) {
    Samples out(a.size());
    for (size_t i = 0; i < a.size(); ++i) out[i] = a[i] + b[i];
    return out;
}

class Models {
public:
    quill::ml::MLModelPtr get(int64_t n, Enhanced kind = Enhanced::delayLine) {
        auto key = std::make_pair(n, kind);
        auto found = cache_.find(key);
        if (found != cache_.end()) return found->second;
        auto folder = dir_ / ("m" + std::to_string(n) + "-" + std::to_string(int(kind)));
        auto model = quill::ml::MLModel::load(vqetest::writeModel(folder, n, kind));
        cache_[key] = model;
        return model;
    }
    const quill::testing::TempDir& dir() const { return dir_; }

private:
    quill::testing::TempDir dir_{"wt-cluster-vqe-"};
    std::map<std::pair<int64_t, Enhanced>, quill::ml::MLModelPtr> cache_;
};

Samples process(LocalVqeStream& s, Samples mic, Samples ref) {
    return quill::runBlocking([&]() -> asio::awaitable<Samples> { co_return co_await s.process(std::move(mic), std::move(ref)); });
}
Samples flush(LocalVqeStream& s) {
    return quill::runBlocking([&]() -> asio::awaitable<Samples> { co_return co_await s.flush(); });
}
LocalVqeStream::Counters counters(LocalVqeStream& s) {
    return quill::runBlocking([&]() -> asio::awaitable<LocalVqeStream::Counters> { co_return co_await s.counters(); });
}

template <class Pred>
bool waitUntil(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(LocalVqeStream, RandomSplitsGiveTheDelayedInputBackSampleForSample) {
    Models models;
    for (int64_t n : {256, 4096}) {
        SCOPED_TRACE("block " + std::to_string(n));
        auto stream = LocalVqeStream::make(models.get(n), n);
        EXPECT_EQ(stream->stateCount(), 1);
        const size_t total = size_t(3 * n + 777);
        const Samples mic = noise(total, 1), ref = noise(total, 2);
        std::mt19937 rng{static_cast<unsigned>(n)};
        std::uniform_int_distribution<size_t> size(0, size_t(n + n / 2));
        std::optional<Samples> firstRound;
        // The second round checks that flush leaves a stream that behaves like a new one.
        for (int round = 0; round < 2; ++round) {
            Samples out;
            for (size_t at = 0; at < total;) {
                const size_t len = std::min(size(rng), total - at);
                auto part = process(*stream, Samples(mic.begin() + at, mic.begin() + at + len),
                                    Samples(ref.begin() + at, ref.begin() + at + len));
                out.insert(out.end(), part.begin(), part.end());
                at += len;
            }
            auto tail = flush(*stream);
            out.insert(out.end(), tail.begin(), tail.end());
            ASSERT_EQ(out.size(), total);
            EXPECT_EQ(out, sum(mic, ref));
            if (firstRound) EXPECT_EQ(out, *firstRound);
            firstRound = out;
        }
    }
}

TEST(LocalVqeStream, OutputLengthsPerCallAndAtFlush) {
    struct Case {
        int64_t n;
        std::vector<size_t> calls, returned;
        int64_t pendingAfter;
        size_t flushed;
    } cases[] = {
        {256, {256, 256}, {0, 256}, 0, 256},
        {256, {1000}, {512}, 232, 488},
        {4096, {4096}, {3840}, 0, 256},
        {4096, {1000}, {0}, 1000, 1000},
        {256, {0}, {0}, 0, 0},
    };
    Models models;
    for (const auto& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.n) + ", first call " + std::to_string(c.calls[0]));
        auto stream = LocalVqeStream::make(models.get(c.n), c.n);
        size_t given = 0;
        for (size_t i = 0; i < c.calls.size(); ++i) {
            auto out = process(*stream, noise(c.calls[i], 3), noise(c.calls[i], 4));
            EXPECT_EQ(out.size(), c.returned[i]) << "call " << i;
            given += c.calls[i];
        }
        auto state = counters(*stream);
        EXPECT_EQ(state.pending, c.pendingAfter);
        EXPECT_EQ(state.samplesIn, int64_t(given));
        EXPECT_EQ(flush(*stream).size(), c.flushed);
        auto fresh = counters(*stream);
        EXPECT_EQ(fresh.samplesIn, 0);
        EXPECT_EQ(fresh.samplesOut, 0);
        EXPECT_EQ(fresh.pending, 0);
        EXPECT_EQ(fresh.leadingSamplesToDrop, 256);
    }
}

TEST(LocalVqeStream, ResetDropsPendingAudioAndTheModelMemory) {
    Models models;
    auto stream = LocalVqeStream::make(models.get(256), 256);
    process(*stream, noise(900, 21), noise(900, 22));
    quill::runBlocking([&]() -> asio::awaitable<void> { co_await stream->reset(); });
    auto state = counters(*stream);
    EXPECT_EQ(state.samplesIn, 0);
    EXPECT_EQ(state.pending, 0);
    EXPECT_TRUE(state.statesEmpty);
    // Nothing of the earlier audio leaks into the next utterance.
    const Samples mic = noise(600, 23), ref = noise(600, 24);
    auto out = process(*stream, mic, ref);
    auto tail = flush(*stream);
    out.insert(out.end(), tail.begin(), tail.end());
    EXPECT_EQ(out, sum(mic, ref));
}

TEST(LocalVqeStream, UnequalLengthsAreRefusedAndChangeNothing) {
    Models models;
    auto stream = LocalVqeStream::make(models.get(256), 256);
    process(*stream, noise(100, 5), noise(100, 6));
    try {
        process(*stream, noise(10, 7), noise(9, 8));
        FAIL() << "no error";
    } catch (const LocalVqeError& e) {
        EXPECT_EQ(e.code(), LocalVqeError::Code::lengthMismatch);
        EXPECT_STREQ(e.what(), "LocalVQE mic (10) and reference (9) sample counts differ");
    }
    auto state = counters(*stream);
    EXPECT_EQ(state.samplesIn, 100);
    EXPECT_EQ(state.pending, 100);
}

TEST(LocalVqeStream, ModelsOutsideTheContractAreRefusedWithTheirReason) {
    const std::string mic256 = "tensor<fp32, [1, 256]> mic";
    const std::string ref256 = "tensor<fp32, [1, 256]> ref";
    const std::string enhanced =
        "        tensor<fp32, [1, 4]> enhanced = slice_by_index(x = mic, begin = tensor<int32, [2]>([0, 0]), end = tensor<int32, [2]>([1, 4]))[name = string(\"enhanced\")];\n";
    const std::string outH =
        "        tensor<fp32, [1, 4]> out_h = slice_by_index(x = mic, begin = tensor<int32, [2]>([0, 4]), end = tensor<int32, [2]>([1, 8]))[name = string(\"out_h\")];\n";
    struct Case {
        std::string params, body, outputs, message;
    } cases[] = {
        {mic256 + ", " + ref256 + ", tensor<fp32, [1, 4]> in_h", enhanced, "enhanced", "state 'h' has no matching output"},
        {mic256 + ", " + ref256, enhanced, "enhanced", "model exposes no in_*/out_* state tensors"},
        {"tensor<fp32, [1, 512]> mic, tensor<fp32, [1, 512]> ref, tensor<fp32, [1, 4]> in_h", enhanced + outH,
         "enhanced, out_h", "model consumes 512 samples per call, expected 256"},
        {mic256 + ", tensor<fp32, [256, 1]> ref, tensor<fp32, [1, 4]> in_h", enhanced + outH, "enhanced, out_h",
         "model consumes 256 samples per call, expected 256"},
        {mic256 + ", tensor<fp32, [1, 4]> in_h", enhanced + outH, "enhanced, out_h", "model lacks 'mic'/'ref' inputs"},
    };
    quill::testing::TempDir dir("wt-cluster-vqe-");
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto model = quill::ml::MLModel::load(vqetest::writeRaw(dir / std::to_string(index++), c.params, c.body, c.outputs));
        try {
            LocalVqeStream::make(model, 256);
            FAIL() << "accepted";
        } catch (const LocalVqeError& e) {
            EXPECT_EQ(e.code(), LocalVqeError::Code::modelLoadingFailed);
            EXPECT_EQ(std::string(e.what()), "Failed to load LocalVQE model: " + c.message);
        }
    }
}

TEST(LocalVqeStream, EnhancedOutputsOfOtherSizesAndTypesAreFittedToTheBlock) {
    Models models;
    const Samples first = noise(256, 9), second = noise(256, 10);
    struct Case {
        Enhanced kind;
        const char* name;
    } cases[] = {{Enhanced::half, "half"}, {Enhanced::doubled, "doubled"}, {Enhanced::float16, "float16"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = LocalVqeStream::make(models.get(256, c.kind), 256);
        // The first block is the discarded delay; the second shows the model's output as it stands.
        EXPECT_TRUE(process(*stream, first, Samples(256, 0.0f)).empty());
        auto out = process(*stream, second, Samples(256, 0.0f));
        ASSERT_EQ(out.size(), 256u);
        Samples expected = second;
        if (c.kind == Enhanced::half) std::fill(expected.begin() + 128, expected.end(), 0.0f);
        if (c.kind == Enhanced::float16)
            for (auto& v : expected) v = quill::ml::roundToHalf(v);
        EXPECT_EQ(out, expected);
    }
}

// Holds every prediction until opened, recording the first microphone sample of each call.
struct HeldModel {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int held = 0;
    std::vector<float> firstSamples;

    LocalVqeStream::PredictFunction wrap(quill::ml::MLModelPtr model) {
        return [this, model](const quill::ml::MLFeatureProvider& input) {
            {
                std::unique_lock lock(mutex);
                firstSamples.push_back(input.multiArray("mic")->data<float>()[0]);
                ++held;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(120), [this] { return open; });
            }
            return model->prediction(input);
        };
    }
};

TEST(LocalVqeStream, WaitingCallersRunInCallOrderAndACancelledOneLeavesTheQueue) {
    Models models;
    HeldModel held;
    auto stream = LocalVqeStream::make(models.get(256), 256, held.wrap(models.get(256)));
    auto call = [&](float value) {
        return quill::spawn([stream, value]() -> asio::awaitable<Samples> {
            co_return co_await stream->process(Samples(256, value), Samples(256, 0.0f));
        });
    };
    auto holder = call(0.1f);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(held.mutex);
        return held.held == 1;
    }));
    std::vector<quill::Task<Samples>> waiting;
    for (float value : {0.2f, 0.3f, 0.4f}) {
        waiting.push_back(call(value));
        const auto queued = int64_t(waiting.size());
        ASSERT_TRUE(waitUntil([&] { return stream->waitingCallers() == queued; }));
    }
    waiting[1].cancel();
    EXPECT_THROW(waiting[1].get(), quill::CancellationError);
    EXPECT_EQ(stream->waitingCallers(), 2);
    {
        std::lock_guard lock(held.mutex);
        held.open = true;
        held.changed.notify_all();
    }
    EXPECT_TRUE(holder.get().empty());
    EXPECT_EQ(waiting[0].get(), Samples(256, 0.1f));
    EXPECT_EQ(waiting[2].get(), Samples(256, 0.2f));
    std::lock_guard lock(held.mutex);
    EXPECT_EQ(held.firstSamples, (std::vector<float>{0.1f, 0.2f, 0.4f}));
}

TEST(LocalVqeStream, AModelFailureInTheMiddleOfACallLeavesAFreshStream) {
    Models models;
    auto stream = LocalVqeStream::make(models.get(256), 256);
    process(*stream, noise(300, 11), noise(300, 12));
    Samples marked = noise(1024, 13);
    // 44 samples are pending: the third block of this call starts at its sample 512 - 44 and fails.
    marked[512 - 44] = 100.0f;
    try {
        process(*stream, marked, Samples(1024, 0.0f));
        FAIL() << "no error";
    } catch (const LocalVqeError& e) {
        EXPECT_EQ(e.code(), LocalVqeError::Code::modelProcessingFailed);
        EXPECT_EQ(std::string(e.what()).rfind("LocalVQE processing failed: ", 0), 0u) << e.what();
    }
    auto state = counters(*stream);
    EXPECT_EQ(state.samplesIn, 0);
    EXPECT_EQ(state.samplesOut, 0);
    EXPECT_EQ(state.pending, 0);
    EXPECT_EQ(state.leadingSamplesToDrop, 256);
    EXPECT_TRUE(state.statesEmpty);
    // The stream then behaves as a new one.
    const Samples mic = noise(700, 14), ref = noise(700, 15);
    auto out = process(*stream, mic, ref);
    auto tail = flush(*stream);
    out.insert(out.end(), tail.begin(), tail.end());
    EXPECT_EQ(out, sum(mic, ref));
}

} // namespace
