#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <deque>
#include <list>

#include "Brooksound/Audio/AudioStream.hpp"

using namespace brooksound;
using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;

namespace {

struct Chunk {
    size_t size;
    double time;
    float first, last; // first and last sample values
};

// Samples numbered 1, 2, 3 ... across writes, so chunk contents show which audio they hold.
struct Feeder {
    float next = 1;
    std::vector<float> take(size_t n) {
        std::vector<float> v(n);
        for (auto& x : v) x = next++;
        return v;
    }
};

} // namespace

TEST(AudioStreamTest, CreationValidatesSizesInOrder) {
    struct Case {
        double duration;
        std::optional<double> skip;
        std::optional<double> capacity;
        std::optional<AudioStreamError::Kind> error;
    };
    const Case cases[] = {
        {0.00001, std::nullopt, std::nullopt, AudioStreamError::Kind::invalidChunkDuration},
        {1.0, 0.00001, std::nullopt, AudioStreamError::Kind::invalidChunkSkip},
        {1.0, 1.5, std::nullopt, AudioStreamError::Kind::invalidChunkSkip},
        {1.0, 0.5, 0.5, AudioStreamError::Kind::bufferTooSmall},
        {1.0, 0.5, 1.0, std::nullopt},
        {1.0, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        try {
            AudioStream stream(c.duration, c.skip, 0, 16000, Chunking::useFixedSkip, Startup::startSilent, c.capacity);
            EXPECT_FALSE(c.error) << c.duration;
        } catch (const AudioStreamError& error) {
            ASSERT_TRUE(c.error) << error.what();
            EXPECT_EQ(error, AudioStreamError(*c.error));
        }
    }
    AudioStream defaults(1.0, 0.5);
    EXPECT_EQ(defaults.chunkSize(), 16000);
    EXPECT_EQ(defaults.skipSize(), 8000);
    EXPECT_EQ(defaults.bufferLength(), 24000);
    EXPECT_EQ(defaults.writeIndex(), 8000);
}

TEST(AudioStreamTest, StartupStrategies) {
    struct Case {
        const char* name;
        Startup startup;
        double skip;
        std::vector<size_t> writes;
        std::vector<Chunk> expected;
    };
    // 16 kHz, chunk 1.0 s, stream start at 10 s.
    const std::vector<Case> cases = {
        {"silent: first chunk after one skip, zeros in front", Startup::startSilent, 0.5, {8000},
         {{16000, 9.5, 0, 8000}}},
        {"silent: later chunks every skip", Startup::startSilent, 0.5, {8000, 4000, 4000},
         {{16000, 9.5, 0, 8000}, {16000, 10.0, 1, 16000}}},
        {"wait: nothing before a full chunk", Startup::waitForFullChunk, 0.5, {15999}, {}},
        {"wait: one write of 1.5 chunks gives two", Startup::waitForFullChunk, 0.5, {24000},
         {{16000, 10.0, 1, 16000}, {16000, 10.5, 8001, 24000}}},
        {"ramp: chunks grow by one skip", Startup::rampUpChunkSize, 0.25, {4000, 4000, 4000, 4000, 4000, 4000},
         {{4000, 10.0, 1, 4000},
          {8000, 10.0, 1, 8000},
          {12000, 10.0, 1, 12000},
          {16000, 10.0, 1, 16000},
          {16000, 10.25, 4001, 20000},
          {16000, 10.5, 8001, 24000}}},
    };
    for (const auto& c : cases) {
        AudioStream stream(1.0, c.skip, 10.0, 16000, Chunking::useFixedSkip, c.startup);
        std::vector<Chunk> got;
        stream.bind([&](std::vector<float> chunk, double t) { got.push_back({chunk.size(), t, chunk.front(), chunk.back()}); });
        Feeder feeder;
        for (size_t n : c.writes) stream.write(feeder.take(n));
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].size, c.expected[i].size) << c.name << " #" << i;
            EXPECT_DOUBLE_EQ(got[i].time, c.expected[i].time) << c.name << " #" << i;
            EXPECT_EQ(got[i].first, c.expected[i].first) << c.name << " #" << i;
            EXPECT_EQ(got[i].last, c.expected[i].last) << c.name << " #" << i;
        }
    }
}

TEST(AudioStreamTest, MostRecentDeliversOnlyTheNewestChunk) {
    for (Startup startup : {Startup::startSilent, Startup::waitForFullChunk}) {
        AudioStream stream(1.0, 0.5, 0, 16000, Chunking::useMostRecent, startup);
        std::vector<Chunk> got;
        stream.bind([&](std::vector<float> chunk, double t) { got.push_back({chunk.size(), t, chunk.front(), chunk.back()}); });
        Feeder feeder;
        stream.write(feeder.take(40000));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].size, 16000u);
        EXPECT_EQ(got[0].first, 24001);
        EXPECT_EQ(got[0].last, 40000);
        EXPECT_DOUBLE_EQ(got[0].time, 1.5);
        // The overlap stays: 8000 more samples give the next chunk starting half a chunk later.
        stream.write(feeder.take(8000));
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].first, 32001);
        EXPECT_DOUBLE_EQ(got[1].time, 2.0);
    }
}

TEST(AudioStreamTest, TimestampsFillGapsAndResolveOverlaps) {
    // Wait strategy, chunk 1 s: write 1000 samples, then 1000 more whose end is shifted by `offset`.
    for (int64_t offset : {100, -100, 0}) {
        AudioStream stream(1.0, 1.0, 0, 16000, Chunking::useFixedSkip, Startup::waitForFullChunk, 4.0);
        std::vector<float> first(1000, 1.0f), second(1000, 2.0f);
        stream.write(first, 1000.0 / 16000);
        stream.write(second, (2000.0 + offset) / 16000);
        EXPECT_EQ(stream.writeIndex(), 2000 + offset) << offset;
        auto head = stream.readChunk([](std::vector<float>, double) { return 0; });
        EXPECT_FALSE(head); // not a full chunk yet
        stream.write(std::vector<float>(16000, 3.0f));
        auto chunk = stream.readChunk([](std::vector<float> c, double t) { return std::make_pair(c, t); });
        ASSERT_TRUE(chunk);
        const auto& c = chunk->first;
        EXPECT_EQ(chunk->second, 0.0);
        if (offset == 100) {
            EXPECT_EQ(c[999], 1.0f);
            EXPECT_EQ(c[1000], 0.0f);
            EXPECT_EQ(c[1099], 0.0f);
            EXPECT_EQ(c[1100], 2.0f);
        } else if (offset == -100) {
            EXPECT_EQ(c[899], 1.0f);
            EXPECT_EQ(c[900], 2.0f);
            EXPECT_EQ(c[1899], 2.0f);
            EXPECT_EQ(c[1900], 3.0f);
        } else {
            EXPECT_EQ(c[999], 1.0f);
            EXPECT_EQ(c[1000], 2.0f);
        }
    }
}

TEST(AudioStreamTest, OverlapBeforeTheBufferStartMovesTheTimeline) {
    AudioStream stream(1.0, 1.0, 5.0, 16000, Chunking::useFixedSkip, Startup::waitForFullChunk);
    stream.write(std::vector<float>(100, 1.0f), 5.0); // ends where it should start: 100 samples early
    EXPECT_EQ(stream.writeIndex(), 100);
    EXPECT_DOUBLE_EQ(stream.bufferStartTime(), 5.0 - 100.0 / 16000);
}

TEST(AudioStreamTest, OversizedWriteDropsTheOldestSamples) {
    AudioStream stream(1.0, 0.5, 0, 16000, Chunking::useFixedSkip, Startup::waitForFullChunk);
    Feeder feeder;
    stream.write(feeder.take(30000)); // buffer holds 24000
    std::vector<Chunk> got;
    while (auto chunk = stream.readChunk([](std::vector<float> c, double t) { return Chunk{c.size(), t, c.front(), c.back()}; })) {
        got.push_back(*chunk);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, 6001);
    EXPECT_DOUBLE_EQ(got[0].time, 6000.0 / 16000);
    EXPECT_EQ(got[1].first, 14001);
    EXPECT_EQ(got[1].last, 30000);
}

TEST(AudioStreamTest, BindingForms) {
    AudioStream stream(0.5, 0.25, 0, 16000, Chunking::useFixedSkip, Startup::waitForFullChunk);
    std::deque<float> generic;
    stream.bind(std::function<void(std::deque<float>, double)>([&](std::deque<float> c, double) { generic = std::move(c); }));
    stream.write(std::list<float>(8000, 0.5f)); // any collection of floats
    EXPECT_EQ(generic.size(), 8000u);

    int calls = 0;
    stream.bind([&](std::vector<float>, double) {
        ++calls;
        stream.unbind(); // a callback may rebind the stream without deadlock
    });
    stream.write(std::vector<float>(8000, 0.5f)); // makes two chunks ready; unbinding stops after the first
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(stream.hasNewChunk());
    EXPECT_TRUE(stream.readChunk([](std::vector<float>, double) { return true; }));

    stream.bind([](std::vector<float>, double) { throw std::runtime_error("receiver failed"); });
    EXPECT_THROW(stream.write(std::vector<float>(4000, 0.5f)), std::runtime_error);
    EXPECT_FALSE(stream.hasNewChunk()); // the chunk that failed was consumed

    stream.write(std::vector<float>{}); // empty writes deliver nothing, not even pending chunks
}

TEST(AudioStreamTest, AsynchronousCallbacksRunAsTheirOwnTasks) {
    asio::io_context context;
    AudioStream stream(0.5, 0.25, 0, 16000, Chunking::useFixedSkip, Startup::waitForFullChunk);
    std::vector<double> times;
    std::vector<size_t> sizes;
    stream.bind([&](std::vector<float> chunk, double t) -> asio::awaitable<void> {
        times.push_back(t);
        sizes.push_back(chunk.size());
        co_return;
    }, context.get_executor());
    stream.write(std::vector<float>(12000, 0.1f));
    stream.unbind();
    EXPECT_TRUE(times.empty()); // the writer does not wait
    context.run();
    EXPECT_EQ(times, (std::vector<double>{0.0, 0.25}));
    EXPECT_EQ(sizes, (std::vector<size_t>{8000, 8000}));
}

TEST(AudioStreamTest, AudioBuffersAreConvertedToTheStreamsFormat) {
    AudioStream stream(1.0, 1.0, 0, 16000, Chunking::useFixedSkip, Startup::waitForFullChunk);
    auto buffer = quill::audio::AudioBuffer::make({48000, 2, quill::audio::SampleFormat::int16, true}, 48000);
    buffer->setFrameLength(48000);
    stream.write(*buffer);
    EXPECT_NEAR(static_cast<double>(stream.writeIndex()), 16000, 1);
    EXPECT_TRUE(stream.hasNewChunk());
}
