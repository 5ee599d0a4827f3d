#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "Brooksound/Diarization/DiarizerError.hpp"
#include "Brooksound/Diarization/DiarizerManager.hpp"
#include "EmbeddingFixtures.hpp"
#include "Support/MLProgramWriter.hpp"
#include "TinyChunkedModels.hpp"

using namespace brooksound;
using namespace chunkedtest;
namespace fs = std::filesystem;

namespace {

class TempFolder {
public:
    TempFolder() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("wt-diar-chunked-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct ToneModels {
    TempFolder folder;
    DiarizerModels models;
    explicit ToneModels(bool failOnMarker = false, EmbeddingOutput output = EmbeddingOutput::full) {
        writeToneSegmentation(folder.path() / "seg.mlmodelc", failOnMarker);
        writeToneEmbedding(folder.path() / "emb.mlmodelc", output);
        models = DiarizerModels::load(folder.path() / "seg.mlmodelc", folder.path() / "emb.mlmodelc");
    }
};

DiarizerManager manager(const ToneModels& m, DiarizerConfig config = DiarizerConfig::defaultConfig()) {
    DiarizerManager d(config);
    d.initialize(m.models);
    return d;
}

template <class F>
void expectDiarizerError(F&& f, DiarizerError::Code code, const std::string& text = {}) {
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (const DiarizerError& e) {
        EXPECT_EQ(e.code(), code) << e.what();
        if (!text.empty()) EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
    }
}

std::vector<float> unit(const std::vector<float>& v) { return l2Normalized(v); }

} // namespace

TEST(AudioValidation, RecordingChecks) {
    struct Case {
        std::vector<float> samples;
        bool valid;
        std::vector<std::string> issues;
    };
    const Case cases[] = {
        {std::vector<float>(15999, 0.1f), false, {"Audio too short (minimum 1 second)"}},
        {std::vector<float>(16000, 0.1f), true, {}},
        {std::vector<float>(16000, 0.0f), false, {"Audio too quiet or silent"}},
        {std::vector<float>(32000, 0.02f), true, {}},
        {{}, false, {"Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or silent"}},
    };
    for (const auto& c : cases) {
        auto r = AudioValidation::validateAudio(c.samples);
        EXPECT_EQ(r.isValid, c.valid) << c.samples.size();
        EXPECT_EQ(r.issues, c.issues) << c.samples.size();
        EXPECT_FLOAT_EQ(r.durationSeconds, float(c.samples.size()) / 16000.0f);
    }
    EXPECT_NEAR(AudioValidation::rootMeanSquare(std::vector<float>(100, 0.02f)), 0.02f, 1e-6);
}

TEST(AudioValidation, EmbeddingChecksAndNormalization) {
    std::vector<float> nan = basis(0);
    nan[1] = std::nanf("");
    EXPECT_FALSE(AudioValidation::validateEmbedding({}));
    EXPECT_FALSE(AudioValidation::validateEmbedding(nan));
    EXPECT_FALSE(AudioValidation::validateEmbedding(basis(0, 256, 0.1f)));
    EXPECT_TRUE(AudioValidation::validateEmbedding(basis(0, 256, 0.11f)));
    EXPECT_EQ(l2Normalized({3, 4}), (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(l2Normalized({0, 0}), (std::vector<float>{0, 0}));
    EXPECT_TRUE(l2Normalized({}).empty());
}

TEST(Segmentation, PowersetDecoding) {
    struct Case {
        std::vector<float> scores;
        std::vector<float> speakers;
    };
    const Case cases[] = {
        {{9, 0, 0, 0, 0, 0, 0}, {0, 0, 0}}, {{0, 9, 0, 0, 0, 0, 0}, {1, 0, 0}}, {{0, 0, 9, 0, 0, 0, 0}, {0, 1, 0}},
        {{0, 0, 0, 9, 0, 0, 0}, {0, 0, 1}}, {{0, 0, 0, 0, 9, 0, 0}, {1, 1, 0}}, {{0, 0, 0, 0, 0, 9, 0}, {1, 0, 1}},
        {{0, 0, 0, 0, 0, 0, 9}, {0, 1, 1}},
        {{0, 5, 0, 0, 5, 0, 0}, {1, 0, 0}}, // a tie goes to the first class
    };
    for (const auto& c : cases) EXPECT_EQ(SegmentationProcessor::decodePowerset(c.scores.data(), 1, 7)[0], c.speakers);
}

TEST(Segmentation, ChunksArePaddedOrCut) {
    ToneModels m;
    SegmentationProcessor processor;
    // 7 s of tone A: frames past 7 s see the zero padding.
    auto padded = processor.getSegments(Clip().tone(kToneA, 7.0).samples, *m.models.segmentationModel, 160000);
    ASSERT_EQ(padded.size(), 1u);
    ASSERT_EQ(padded[0].size(), 589u);
    EXPECT_EQ(padded[0][100], (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(padded[0][500], (std::vector<float>{0, 0, 0}));
    // 12 s: tone B only after 10 s, so it is never seen.
    auto cut = processor.getSegments(Clip().tone(kToneA, 10.0).tone(kToneB, 2.0).samples, *m.models.segmentationModel, 160000);
    for (const auto& frame : cut[0]) EXPECT_EQ(frame[1], 0.0f);
    EXPECT_EQ(cut[0][588], (std::vector<float>{1, 0, 0}));
    auto both = processor.getSegments(Clip().both(10.0).samples, *m.models.segmentationModel, 160000);
    EXPECT_EQ(both[0][300], (std::vector<float>{1, 1, 0}));
}

TEST(Segmentation, BadOutputsAreRefused) {
    TempFolder folder;
    using quill::testing::MLProgramWriter;
    auto write = [&](const std::string& name, const std::string& outType, const std::string& outName, const std::string& body) {
        MLProgramWriter w;
        w.setProgram(MLProgramWriter::program("tensor<fp32, [1, 1, 160000]> audio", body, outName));
        w.write(folder.path() / name);
        (void)outType;
        return quill::ml::MLModel::load(folder.path() / name);
    };
    auto rank2 = write("rank2", "", "segments",
                       "        tensor<fp32, [1, 14]> head = slice_by_size(x = audio, begin = tensor<int32, [3]>([0, 0, 0]), size = "
                       "tensor<int32, [3]>([1, 1, 14]))[name = string(\"head\")];\n"
                       "        tensor<fp32, [2, 7]> segments = reshape(x = head, shape = tensor<int32, [2]>([2, 7]))[name = string(\"segments\")];\n");
    auto wide = write("wide", "", "segments",
                      "        tensor<fp32, [1, 1, 16]> head = slice_by_size(x = audio, begin = tensor<int32, [3]>([0, 0, 0]), size = "
                      "tensor<int32, [3]>([1, 1, 16]))[name = string(\"head\")];\n"
                      "        tensor<fp32, [1, 2, 8]> segments = reshape(x = head, shape = tensor<int32, [3]>([1, 2, 8]))[name = string(\"segments\")];\n");
    auto missing = write("missing", "", "other",
                         "        tensor<fp32, [1, 1, 160000]> other = identity(x = audio)[name = string(\"other\")];\n");
    SegmentationProcessor processor;
    const std::vector<float> audio(160000, 0.1f);
    expectDiarizerError([&] { processor.getSegments(audio, *rank2, 160000); }, DiarizerError::Code::processingFailed, "[2, 7]");
    expectDiarizerError([&] { processor.getSegments(audio, *missing, 160000); }, DiarizerError::Code::processingFailed,
                        "Missing segments output from segmentation model");
    expectDiarizerError([&] { processor.getSegments(audio, *wide, 160000); }, DiarizerError::Code::processingFailed, "[1, 2, 8]");
}

TEST(EmbeddingExtractor, WaveformRepetitionAndValidFrames) {
    EXPECT_EQ(EmbeddingExtractor::validMaskFrames(589, 160000), 589);
    EXPECT_EQ(EmbeddingExtractor::validMaskFrames(589, 40000), 147);
    EXPECT_EQ(EmbeddingExtractor::validMaskFrames(589, 480000), 589);
    ANEMemoryOptimizer optimizer;
    struct Case {
        size_t count;
    };
    for (size_t count : {size_t(160000), size_t(40000), size_t(60000)}) {
        std::vector<float> audio(count);
        for (size_t i = 0; i < count; ++i) audio[i] = float(i + 1);
        auto waveform = optimizer.createAlignedArray({3, 160000}, quill::ml::MLMultiArrayDataType::float32);
        EmbeddingExtractor::fillWaveform(audio, *waveform);
        const float* data = waveform->data<float>();
        for (size_t i = 0; i < 160000; i += 997) ASSERT_EQ(data[i], float(i % count + 1)) << count << " at " << i;
        EXPECT_EQ(data[159999], float(159999 % count + 1));
        EXPECT_EQ(data[160000], 0.0f);
    }
}

TEST(EmbeddingExtractor, MasksActivityAndOutputs) {
    ToneModels m;
    EmbeddingExtractor extractor(m.models.embeddingModel);
    const auto audio = Clip().tone(kToneA, 10.0).samples;
    EXPECT_TRUE(extractor.extractEmbeddings(audio, {}, 10).empty());
    std::vector<float> low(589, 0.0f), exact(589, 0.0f);
    for (int i = 0; i < 19; ++i) low[size_t(100 + i)] = 0.5f; // 9.5
    for (int i = 0; i < 10; ++i) exact[size_t(100 + i)] = 1.0f;
    auto out = extractor.extractEmbeddings(audio, {low, exact}, 10);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], std::vector<float>(256, 0.0f));
    ASSERT_EQ(out[1].size(), 256u);
    EXPECT_NEAR(out[1][0], 1.0, 0.02);
    EXPECT_NEAR(out[1][1], 0.0, 0.02);

    // A quarter-length clip repeats with its mask: frames 0..146 of the mask describe the tone.
    auto shortClip = Clip().tone(kToneB, 2.5).samples;
    std::vector<float> firstQuarter(589, 0.0f);
    for (int i = 0; i < 147; ++i) firstQuarter[size_t(i)] = 1.0f;
    auto repeated = extractor.extractEmbeddings(shortClip, {firstQuarter}, 10);
    EXPECT_NEAR(repeated[0][1], 1.0, 0.05);

    for (auto output : {EmbeddingOutput::missing, EmbeddingOutput::shortOutput}) {
        ToneModels bad(false, output);
        EmbeddingExtractor badExtractor(bad.models.embeddingModel);
        auto zeros = badExtractor.extractEmbeddings(audio, {exact, exact}, 10);
        ASSERT_EQ(zeros.size(), 2u);
        for (const auto& e : zeros) EXPECT_EQ(e, std::vector<float>(256, 0.0f)) << int(output);
    }
}

TEST(ChunkedPipeline, ChunkOffsetsAndProgress) {
    ToneModels m;
    auto d = manager(m);
    std::vector<double> progress;
    auto result = d.diarize(Clip().tone(kToneA, 25.0).samples, 16000, [&](double p) { progress.push_back(p); }, 100.0);
    EXPECT_EQ(progress, (std::vector<double>{0.4, 0.8, 1.0, 1.0}));
    ASSERT_EQ(result.segments.size(), 3u);
    const float starts[] = {100, 110, 120};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(result.segments[i].startTimeSeconds, starts[i], 1e-3);
        EXPECT_EQ(result.segments[i].speakerId, "1");
        EXPECT_EQ(result.segments[i].embedding.size(), 256u);
    }
    // The last chunk holds 5 s of tone and 5 s of padding.
    EXPECT_NEAR(result.segments[2].endTimeSeconds, 125.0, 0.05);
    EXPECT_FALSE(result.speakerDatabase);
    EXPECT_FALSE(result.timings);
    EXPECT_FALSE(result.chunkEmbeddings);
}

TEST(ChunkedPipeline, RoundedChunkAndOverlap) {
    ToneModels m;
    DiarizerConfig config;
    config.chunkDuration = 10.4f;
    config.chunkOverlap = 0.5f;
    auto d = manager(m, config);
    std::vector<double> progress;
    auto result = d.diarize(Clip().tone(kToneA, 20.0).samples, 16000, [&](double p) { progress.push_back(p); });
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_DOUBLE_EQ(progress[0], 0.45);
    EXPECT_DOUBLE_EQ(progress[1], 0.9);
    ASSERT_EQ(result.segments.size(), 3u);
    EXPECT_NEAR(result.segments[1].startTimeSeconds, 9.0, 1e-3);
    EXPECT_NEAR(result.segments[2].startTimeSeconds, 18.0, 1e-3);
}

TEST(ChunkedPipeline, EmptyAudioInvalidStepAndRate) {
    ToneModels m;
    auto d = manager(m);
    std::vector<double> progress;
    auto empty = d.diarize({}, 16000, [&](double p) { progress.push_back(p); });
    EXPECT_TRUE(empty.segments.empty());
    EXPECT_EQ(progress, (std::vector<double>{1.0}));

    DiarizerConfig config;
    config.chunkOverlap = 10.0f;
    auto stuck = manager(m, config);
    progress.clear();
    const auto audio = Clip().tone(kToneA, 3.0).samples;
    expectDiarizerError([&] { stuck.diarize(audio, 16000, [&](double p) { progress.push_back(p); }); },
                        DiarizerError::Code::processingFailed, "Chunk step must be positive");
    EXPECT_TRUE(progress.empty());
    expectDiarizerError([&] { d.diarize(audio, 8000); }, DiarizerError::Code::processingFailed, "16000");

    DiarizerManager bare;
    expectDiarizerError([&] { bare.diarize(audio); }, DiarizerError::Code::notInitialized);
    expectDiarizerError([&] { bare.extractSpeakerEmbedding(audio); }, DiarizerError::Code::notInitialized);
    d.cleanup();
    EXPECT_FALSE(d.isAvailable());
    expectDiarizerError([&] { d.diarize(audio); }, DiarizerError::Code::notInitialized);
}

TEST(ChunkedPipeline, SegmentConstructionRules) {
    DiarizerManager d;
    auto frames = [](int64_t count) { return std::vector<std::vector<float>>(size_t(count), std::vector<float>(3, 0.0f)); };
    const std::vector<std::vector<float>> embeddings(3, basis(0, 256, 3.0f));
    const std::vector<std::string> ids{"1", "2", "3"};

    // Active from frame 100 to the end of a 589-frame chunk at 20 s.
    auto tail = frames(589);
    for (int i = 100; i < 589; ++i) tail[size_t(i)][0] = 1;
    auto segments = d.buildTimedSegments(tail, embeddings, ids, DiarizerManager::speakerActivities(tail), 20.0);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_FLOAT_EQ(segments[0].startTimeSeconds, 21.6875f);
    EXPECT_FLOAT_EQ(segments[0].endTimeSeconds, 29.939375f);
    EXPECT_NEAR(segments[0].qualityScore, 0.3, 1e-6); // 489 / 489 * min(3 / 10, 1)

    // 16 frames (0.27 s) are dropped, 60 frames (1.0125 s) kept; slot 1 at exactly the minimum activity is skipped.
    auto runs = frames(589);
    for (int i = 10; i < 26; ++i) runs[size_t(i)][0] = 1;
    for (int i = 100; i < 160; ++i) runs[size_t(i)][0] = 1;
    for (int i = 300; i < 310; ++i) runs[size_t(i)][1] = 1;
    auto kept = d.buildTimedSegments(runs, embeddings, ids, DiarizerManager::speakerActivities(runs), 0.0);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_FLOAT_EQ(kept[0].startTimeSeconds, float(100 * 0.016875));
    EXPECT_FLOAT_EQ(kept[0].endTimeSeconds, float(160 * 0.016875));
    // No identity, no segment.
    EXPECT_TRUE(d.buildTimedSegments(runs, embeddings, {"", "", ""}, DiarizerManager::speakerActivities(runs), 0.0).empty());

    // Overlapped frames count for activity and activeness but are left out of both clean masks.
    auto overlap = frames(20);
    for (int i = 0; i < 20; ++i) overlap[size_t(i)][0] = 1;
    for (int i = 5; i < 15; ++i) overlap[size_t(i)][1] = 1;
    auto masks = d.cleanMasks(overlap);
    ASSERT_EQ(masks.size(), 3u);
    float clean0 = 0, clean1 = 0;
    for (float v : masks[0]) clean0 += v;
    for (float v : masks[1]) clean1 += v;
    EXPECT_EQ(clean0, 10.0f);
    EXPECT_EQ(clean1, 0.0f);
    EXPECT_EQ(DiarizerManager::speakerActivities(overlap), (std::vector<float>{20, 10, 0}));
}

TEST(ChunkedPipeline, FewCleanFramesGiveNoSegment) {
    ToneModels m;
    auto d = manager(m);
    // Slot 0 is active for 15 frames, 10 of them overlapped: 5 clean frames are below the minimum of 10.
    auto frames = std::vector<std::vector<float>>(589, std::vector<float>(3, 0.0f));
    for (int i = 0; i < 15; ++i) frames[size_t(i)][0] = 1;
    for (int i = 5; i < 15; ++i) frames[size_t(i)][1] = 1;
    auto embeddings = d.embeddingExtractor->extractEmbeddings(Clip().tone(kToneA, 10.0).samples, d.cleanMasks(frames), 10);
    EXPECT_EQ(embeddings[0], std::vector<float>(256, 0.0f));
    EXPECT_FALSE(d.validateEmbedding(embeddings[0]));
}

TEST(ChunkedPipeline, DebugModeCarriesDatabaseAndTimings) {
    ToneModels m;
    DiarizerConfig config;
    config.debugMode = true;
    auto d = manager(m, config);
    auto result = d.diarize(Clip().tone(kToneA, 10.0).samples);
    ASSERT_TRUE(result.speakerDatabase && result.timings);
    ASSERT_EQ(result.speakerDatabase->size(), 1u);
    EXPECT_NEAR(norm(result.speakerDatabase->at("1")), 1.0, 1e-5);
    const auto& t = *result.timings;
    EXPECT_EQ(t.audioLoadingSeconds, 0.0);
    EXPECT_DOUBLE_EQ(t.modelCompilationSeconds, m.models.compilationDuration);
    EXPECT_NEAR(t.totalProcessingSeconds,
                t.modelCompilationSeconds + t.segmentationSeconds + t.embeddingExtractionSeconds +
                    t.speakerClusteringSeconds + t.postProcessingSeconds,
                1e-12);
    EXPECT_GT(t.segmentationSeconds, 0.0);
}

TEST(ChunkedPipeline, WholeClipEmbeddings) {
    ToneModels m;
    auto d = manager(m);
    // Only the first 10 s count.
    auto longClip = d.extractSpeakerEmbedding(Clip().tone(kToneA, 10.0).tone(kToneB, 20.0).samples);
    ASSERT_EQ(longClip.size(), 256u);
    EXPECT_NEAR(unit(longClip)[0], 1.0, 0.01);
    auto shortClip = d.extractSpeakerEmbedding(Clip().tone(kToneB, 2.5).samples);
    EXPECT_NEAR(unit(shortClip)[1], 1.0, 0.01);
}

TEST(ChunkedPipeline, FailedCallLeavesDatabaseUnchanged) {
    ToneModels m(true);
    auto d = manager(m);
    d.diarize(Clip().tone(kToneA, 10.0).samples);
    ASSERT_EQ(d.speakerManager.speakerCount(), 1);
    const auto before = d.speakerManager.getSpeaker("1");
    auto audio = Clip().tone(kToneB, 10.0).tone(kToneA, 10.0).samples;
    audio[160000] = 0.95f; // the second chunk fails
    EXPECT_THROW(d.diarize(audio), std::exception);
    EXPECT_EQ(d.speakerManager.speakerCount(), 1);
    EXPECT_EQ(d.speakerManager.nextSpeakerId(), 2);
    EXPECT_FLOAT_EQ(d.speakerManager.getSpeaker("1")->duration, before->duration);
}

TEST(ChunkedPipeline, TwoTonesKeepTheirIdentitiesAcrossRecordings) {
    ToneModels m;
    auto d = manager(m);
    auto first = d.diarize(Clip().tone(kToneA, 4.0).silence(1.0).tone(kToneB, 4.0).silence(1.0).samples);
    ASSERT_EQ(first.segments.size(), 2u);
    EXPECT_EQ(first.segments[0].speakerId, "1");
    EXPECT_EQ(first.segments[1].speakerId, "2");
    EXPECT_NEAR(first.segments[0].startTimeSeconds, 0.0, 0.05);
    EXPECT_NEAR(first.segments[1].startTimeSeconds, 5.0, 0.05);

    auto second = d.diarize(Clip().tone(kToneB, 3.0).silence(2.0).tone(kToneA, 3.0).samples);
    ASSERT_EQ(second.segments.size(), 2u);
    EXPECT_EQ(second.segments[0].speakerId, "2");
    EXPECT_EQ(second.segments[1].speakerId, "1");
    EXPECT_EQ(d.speakerManager.speakerCount(), 2);
}
