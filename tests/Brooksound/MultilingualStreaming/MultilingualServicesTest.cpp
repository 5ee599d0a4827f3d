// Loading, warm-up, compiled-model cache, speculative windows, vocabulary bias, voice gate, rescue,
// shared preload and variant download.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "Brooksound/Models/ModelRegistry.hpp"
#include "MultilingualTestSupport.hpp"
#include "../Models/FakeHub.hpp"

namespace {

namespace fs = std::filesystem;

// A folder nothing may write into, root included: the mode stops others, and root, which ignores the
// mode, is stopped by the file system's immutable flag.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) {
        ::chmod(folder_.c_str(), 0555);
        if (!writable()) {
            held_ = true;
            return;
        }
        immutable_ = setImmutable(true);
        held_ = immutable_ && !writable();
    }
    ~ReadOnlyFolder() {
        if (immutable_) setImmutable(false);
        ::chmod(folder_.c_str(), 0755);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool held() const { return held_; }

private:
    bool writable() const {
        const auto probe = folder_ / ".write-probe";
        const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    }
    bool setImmutable(bool on) const {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    fs::path folder_;
    bool immutable_ = false;
    bool held_ = false;
};

using namespace mltest;
using brooksound::ASRError;

TEST(MultilingualLoading, ModelsHeldByTheAssetsPresent) {
    struct Case {
        std::string name;
        TinyVariantOptions options;
        std::vector<bool> held;  // decoder, joint, argmax, noEncProj, fused, batched
    };
    auto with = [](auto change) {
        TinyVariantOptions o;
        change(o);
        return o;
    };
    const std::vector<Case> cases{
        {"all", with([](auto& o) { o.argmax = o.noEncProj = o.fused = o.batched = true; }), {1, 1, 1, 0, 0, 1}},
        {"no argmax", with([](auto& o) { o.noEncProj = o.fused = true; }), {1, 1, 0, 1, 0, 0}},
        {"lean B1", with([](auto& o) { o.bare = false; o.fused = true; }), {0, 0, 0, 0, 1, 0}},
        {"bare", {}, {1, 1, 0, 0, 0, 0}},
        {"no path", with([](auto& o) { o.bare = false; o.batched = true; }), {0, 0, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Loaded l(c.options);
        const auto s = l.snap();
        EXPECT_TRUE(s.encoder && s.tokenizer && s.melExtractors && s.stepBuffers);
        EXPECT_EQ((std::vector<bool>{s.decoder, s.joint, s.decoderJointArgmax, s.decoderJointNoEncProj, s.decoderJoint,
                                     s.jointNoEncProjBatched}),
                  c.held);
        EXPECT_FALSE(log.contains("using B3+B1 inner-loop path") && c.name == "all");
        if (c.name == "no path") {
            try {
                await(l.manager->processSamples(silence(100)));
                FAIL();
            } catch (const ASRError& e) {
                EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
            }
        }
    }
}

TEST(MultilingualLoading, ASecondLoadReplacesTheFirst) {
    TinyVariantOptions full;
    full.fused = true;
    full.argmax = true;
    Loaded l(full);
    quill::testing::TempDir lean{"wt-multiling-lean-"};
    writeTinyVariant(lean.path(), TinyVariantOptions{});
    await(l.manager->loadModels(lean.path()));
    const auto s = l.snap();
    EXPECT_FALSE(s.decoderJointArgmax);
    EXPECT_FALSE(s.decoderJoint);
    EXPECT_TRUE(s.decoder && s.joint);
    EXPECT_EQ(l.run(tone(kToneHello, 3000) + silence(9000)), "hello");
}

TEST(MultilingualLoading, FailuresOfTheFolder) {
    quill::testing::TempDir dir{"wt-multiling-bad-"};
    TinyVariantOptions o;
    o.withMetadata = false;
    writeTinyVariant(dir.path(), o);
    auto manager = std::make_shared<Manager>();
    try {
        await(manager->loadModels(dir.path()));
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_NE(e.payload().find("metadata.json not found at " + (dir.path() / "metadata.json").string()),
                  std::string::npos);
    }
    EXPECT_EQ(await(manager->snapshot()).modelDirectory, dir.path());
    EXPECT_FALSE(await(manager->snapshot()).encoder);

    std::ofstream(dir / "metadata.json") << R"({"chunk_mel_frames": 0})";
    EXPECT_THROW(await(manager->loadModels(dir.path())), ASRError);

    o.withMetadata = true;
    o.corruptDecoderJoint = true;
    quill::testing::TempDir corrupt{"wt-multiling-corrupt-"};
    writeTinyVariant(corrupt.path(), o);
    EXPECT_ANY_THROW(await(manager->loadModels(corrupt.path())));

    TinyVariantOptions wide;
    wide.projectionWidth = 320;
    quill::testing::TempDir narrow{"wt-multiling-width-"};
    writeTinyVariant(narrow.path(), wide);
    try {
        await(manager->loadModels(narrow.path()));
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.payload(), "encoder_proj width 320 is not 640");
    }
}

TEST(MultilingualLoading, SmartSpeculativeStatusLines) {
    {
        quill::testing::ScopedEnv env("BROOKSOUND_ENABLE_SMART_SPECULATIVE", std::string("No"));
        LogCapture log;
        TinyVariantOptions o;
        o.batched = true;
        Loaded l(o);
        EXPECT_TRUE(log.contains("Smart-spec: explicitly disabled via BROOKSOUND_ENABLE_SMART_SPECULATIVE=No"));
        EXPECT_TRUE(l.snap().jointNoEncProjBatched);
        EXPECT_EQ(l.run(tone(kToneHello, 3000) + silence(9000)), "hello");
        EXPECT_EQ(l.snap().specWindowsTotal, 0);
    }
    {
        quill::testing::ScopedEnv env("BROOKSOUND_ENABLE_SMART_SPECULATIVE", std::string("1"));
        LogCapture log;
        Loaded l;
        EXPECT_EQ(log.typeOf("Smart-spec: assets missing (joint_noencproj_batched.mlpackage)"), quill::LogType::error);
    }
    {
        LogCapture log;
        Loaded l;
        EXPECT_EQ(log.typeOf("Smart-spec: assets missing"), quill::LogType::info);
    }
    for (int k : {4, 0}) {
        LogCapture log;
        TinyVariantOptions o;
        o.batched = true;
        o.batchK = k;
        Loaded l(o);
        const int expected = k == 4 ? 4 : 8;
        EXPECT_EQ(l.snap().jointNoEncProjBatchedK, expected);
        EXPECT_EQ(log.contains("Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)"), k == 4);
        EXPECT_TRUE(log.contains("Smart-spec: enabled (default-on; assets present; K=" + std::to_string(expected) + ")"));
    }
}

TEST(MultilingualLoading, ComputeUnitOverridesAtLoad) {
    struct Case {
        std::string value;
        std::string line;
    };
    for (const auto& c : std::vector<Case>{{"CPU_ONLY", "BROOKSOUND_ENCODER_CU=CPU_ONLY \u2192 MLComputeUnits.0"},
                                           {"cpu", "BROOKSOUND_ENCODER_CU=CPU \u2192 MLComputeUnits.0"},
                                           {"all", "BROOKSOUND_ENCODER_CU=ALL \u2192 MLComputeUnits.2"},
                                           {"GPU", "Unknown value for BROOKSOUND_ENCODER_CU: GPU; ignoring"}}) {
        quill::testing::ScopedEnv env("BROOKSOUND_ENCODER_CU", c.value);
        quill::testing::ScopedEnv decoder("BROOKSOUND_DECODER_CU", std::string("bogus"));
        LogCapture log;
        TinyVariantOptions o;
        o.bare = false;
        o.fused = true;
        Loaded l(o);
        EXPECT_TRUE(log.contains(c.line)) << c.value;
        EXPECT_FALSE(log.contains("BROOKSOUND_DECODER_CU"));  // no decoder asset: the key is never read
    }
}

TEST(MultilingualLoading, PackagesCompileOnceAndAreCachedNextToThePackage) {
    quill::testing::TempDir dir{"wt-multiling-pkg-"};
    TinyVariantOptions o;
    o.packageOnlyEncoder = true;
    writeTinyVariant(dir.path(), o);
    {
        auto plain = std::make_shared<Manager>();
        try {
            await(plain->loadModels(dir.path()));
            FAIL();
        } catch (const ASRError& e) {
            EXPECT_NE(e.payload().find("encoder.mlmodelc"), std::string::npos);
        }
    }
    int compiles = 0;
    quill::testing::TempDir scratch{"wt-multiling-compiled-"};
    auto compiler = [&](const fs::path& package) {
        ++compiles;
        const auto out = scratch / ("c" + std::to_string(compiles) + ".mlmodelc");
        fs::copy(package / "compiled.mlmodelc", out, fs::copy_options::recursive);
        return out;
    };
    {
        LogCapture log;
        auto first = std::make_shared<Manager>();
        first->setModelCompiler(compiler);
        first->setProcessSettings(quietSettings());
        await(first->loadModels(dir.path()));
        EXPECT_EQ(compiles, 1);
        EXPECT_TRUE(log.contains("Compiling encoder.mlpackage to .mlmodelc (first run only)..."));
        EXPECT_TRUE(fs::exists(dir / "encoder.mlmodelc"));
        auto second = std::make_shared<Manager>();  // the default compiler: finds the cached bundle
        second->setProcessSettings(quietSettings());
        await(second->loadModels(dir.path()));
        EXPECT_EQ(await(second->resolveCompiledModel(dir.path(), "encoder.mlmodelc", "encoder.mlpackage")),
                  dir / "encoder.mlmodelc");
        try {
            await(second->resolveCompiledModel(dir.path(), "x.mlmodelc", "x.mlpackage"));
            FAIL();
        } catch (const ASRError& e) {
            EXPECT_EQ(e.payload(), "Could not find x.mlmodelc or x.mlpackage in " + dir.path().string());
        }
    }
    {
        quill::testing::TempDir ro{"wt-multiling-ro-"};
        writeTinyVariant(ro.path(), o);
        const ReadOnlyFolder readOnly{fs::path(ro.path())};
        ASSERT_TRUE(readOnly.held()) << "could not make " << ro.path() << " read-only";
        LogCapture log;
        auto manager = std::make_shared<Manager>();
        manager->setModelCompiler(compiler);
        const int before = compiles;
        auto location = await(manager->resolveCompiledModel(ro.path(), "encoder.mlmodelc", "encoder.mlpackage"));
        EXPECT_NE(location.parent_path(), ro.path());
        EXPECT_TRUE(log.contains("Could not cache compiled model next to .mlpackage ("));
        await(manager->resolveCompiledModel(ro.path(), "encoder.mlmodelc", "encoder.mlpackage"));
        EXPECT_EQ(compiles, before + 2);
    }
}

TEST(MultilingualLoading, WarmUpRunsEachDecoderSideOnceAndChangesNothing) {
    TinyVariantOptions o;
    o.argmax = o.fused = o.batched = true;
    Loaded l(o);
    EXPECT_EQ(l.counters.calls("encoder"), 1);
    EXPECT_EQ(l.counters.calls("decoder_joint_argmax"), 1);
    EXPECT_EQ(l.counters.calls("decoder"), 0);
    EXPECT_EQ(l.counters.calls("joint"), 0);
    EXPECT_EQ(l.counters.calls("joint_noencproj_batched"), 1);
    const auto before = l.snap();
    await(l.manager->warmUpModels());
    const auto after = l.snap();
    EXPECT_EQ(before.hState, after.hState);
    EXPECT_EQ(before.cacheLen, after.cacheLen);
    EXPECT_EQ(before.lastToken, after.lastToken);
    LogCapture log;
    auto empty = std::make_shared<Manager>();
    await(empty->warmUpModels());
    EXPECT_FALSE(log.contains("Model warm-up complete"));
}

// Ten encoder frames per chunk, silence only.
TEST(MultilingualSpeculative, AllBlankWindowsCostTwoCallsEach) {
    TinyVariantOptions o;
    o.chunkMelFrames = 80;
    o.batched = true;
    Loaded l(o);
    const int decoderBefore = l.counters.calls("decoder"), batchedBefore = l.counters.calls("joint_noencproj_batched");
    await(l.manager->processSamples(silence(12800)));
    const auto s = l.snap();
    EXPECT_EQ(l.counters.calls("decoder") - decoderBefore + l.counters.calls("joint_noencproj_batched") - batchedBefore, 6);
    EXPECT_EQ(s.specWindowsTotal, 3);
    EXPECT_EQ(s.specWindowsAllBlank, 3);
    EXPECT_EQ(s.specWindowsHitNonBlank, 0);
    EXPECT_EQ(s.lastToken, kBlank);
}

TEST(MultilingualSpeculative, AHitIsDrainedAndTheNextWindowStartsAfterIt) {
    TinyVariantOptions o;
    o.chunkMelFrames = 80;
    o.batched = true;
    Loaded spec(o);
    o.batched = false;
    Loaded plain(o);
    // "hello" fills frame 6 (samples 7680..8960).
    const auto clip = silence(7680) + tone(kToneHello, 1280) + silence(3840);
    await(spec.manager->processSamples(clip));
    await(plain.manager->processSamples(clip));
    const auto s = spec.snap(), p = plain.snap();
    EXPECT_EQ(s.accumulatedTokenTimings, p.accumulatedTokenTimings);
    ASSERT_EQ(ids(s.accumulatedTokenTimings), std::vector<int>({kHello}));
    EXPECT_NEAR(s.accumulatedTokenTimings[0].startTime, 6 * 0.08, 1e-9);
    // Windows at 0 and 4 (hit at row 2), then 7: three windows, one hit.
    EXPECT_EQ(s.specWindowsTotal, 3);
    EXPECT_EQ(s.specWindowsHitNonBlank, 1);
    EXPECT_EQ(s.specWindowsTotal, s.specWindowsAllBlank + s.specWindowsHitNonBlank);
    EXPECT_EQ(s.hState, p.hState);
}

TEST(MultilingualSpeculative, NeverBlankFramesEmitTenTokensEach) {
    TinyVariantOptions o;
    o.neverBlank = true;
    o.batched = true;
    Loaded spec(o);
    o.batched = false;
    Loaded plain(o);
    await(spec.manager->processSamples(silence(8960)));
    await(plain.manager->processSamples(silence(8960)));
    EXPECT_EQ(spec.snap().accumulatedTokenIds, plain.snap().accumulatedTokenIds);
    EXPECT_EQ(spec.snap().accumulatedTokenIds.size(), 70u);
}

TEST(MultilingualBiasDecoding, ATermChangesAPickAndReportsIt) {
    // Tone 5 is heard as "▁knew" (logit 2) with "▁new" close behind (0); the term lifts "▁new" by 4.5.
    const auto clip = tone(kToneKnew, 3000) + silence(3000) + tone(kToneYork, 3000) + silence(9000);
    for (auto change : std::vector<std::function<void(TinyVariantOptions&)>>{
             [](auto&) {}, [](auto& o) { o.bare = false; o.fused = true; }, [](auto& o) { o.batched = true; },
             [](auto& o) { o.noEncProj = true; }}) {
        TinyVariantOptions o;
        change(o);
        auto settings = quietSettings();
        settings.biasLog = true;
        Loaded l(o, settings);
        std::vector<std::string> lines;
        l.manager->setBiasLogWriter([&lines](const std::string& line) { lines.push_back(line); });
        EXPECT_EQ(l.run(clip), "knew york");
        await(l.manager->configureVocabularyBias({brooksound::CustomVocabularyTerm("New York")}));
        await(l.manager->reset());
        EXPECT_EQ(l.run(clip), "new york");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "bias-flip: '\u2581knew'(2.0) -> '\u2581new'(0.0)\n");
    }
}

TEST(MultilingualBiasDecoding, StepPathChoiceWithABias) {
    const auto clip = tone(kToneKnew, 3000) + silence(9000);
    const auto term = brooksound::CustomVocabularyTerm("New York");
    {  // B2 with B1 loaded late from the package: biased through B1
        LogCapture log;
        TinyVariantOptions o;
        o.bare = false;
        o.argmax = true;
        o.decoderJointPackage = true;
        quill::testing::TempDir scratch{"wt-multiling-late-"};
        Loaded l(o);
        l.manager->setModelCompiler([&](const fs::path& package) {
            const auto out = scratch / "dj.mlmodelc";
            fs::copy(package / "compiled.mlmodelc", out, fs::copy_options::recursive);
            return out;
        });
        await(l.manager->configureVocabularyBias({term}));
        EXPECT_TRUE(log.contains("Loaded decoder_joint for custom vocabulary"));
        EXPECT_TRUE(l.snap().vocabularyBias);
        EXPECT_EQ(l.run(clip), "new");
    }
    {  // B2 alone: no bias, an error line
        LogCapture log;
        TinyVariantOptions o;
        o.bare = false;
        o.argmax = true;
        Loaded l(o);
        await(l.manager->configureVocabularyBias({term}));
        EXPECT_EQ(log.typeOf("Vocabulary biasing is DISABLED"), quill::LogType::error);
        EXPECT_FALSE(l.snap().vocabularyBias);
        EXPECT_EQ(l.run(clip), "knew");
    }
    {  // B2 with the bare pair: the bare path runs biased
        TinyVariantOptions o;
        o.argmax = true;
        Loaded l(o);
        await(l.manager->configureVocabularyBias({term}));
        const int argmaxBefore = l.counters.calls("decoder_joint_argmax");
        EXPECT_EQ(l.run(clip), "new");
        EXPECT_EQ(l.counters.calls("decoder_joint_argmax"), argmaxBefore);
    }
    {  // weights above the ceiling: one warning; unusable terms: no bias
        LogCapture log;
        Loaded l;
        await(l.manager->configureVocabularyBias(
            {brooksound::CustomVocabularyTerm("New York", 10.0f), brooksound::CustomVocabularyTerm("ab")}));
        EXPECT_TRUE(log.contains("Custom vocabulary: 1 term(s) with weight > 6.0 use the 4.5 default instead"));
        await(l.manager->configureVocabularyBias({brooksound::CustomVocabularyTerm("ab")}));
        EXPECT_TRUE(log.contains("Custom vocabulary: no usable terms after length/weight guards"));
        EXPECT_FALSE(l.snap().vocabularyBias);
    }
}

TEST(MultilingualGate, QuietChunksAreSkippedAfterTheHangover) {
    auto settings = quietSettings();
    settings.vadThreshold = 0.01f;
    settings.vadHangover = 2;
    Loaded l({}, settings);
    const auto loud = tone(kToneHello, 8960), quiet = silence(8960);
    await(l.manager->processSamples(loud + quiet + quiet + quiet + tone(kToneWorld, 8960)));
    const auto s = l.snap();
    EXPECT_EQ(s.vadSkipCount, 2);
    EXPECT_EQ(s.chunkCount, 5);
    EXPECT_EQ(s.processedChunks, 3);
    EXPECT_EQ(s.vadConsecutiveLowChunks, 0);
    EXPECT_EQ(s.absoluteFrameBase, 35);
    // Quiet successors are never encoded ahead, and a skipped chunk starts no prefetch.
    EXPECT_EQ(s.prefetchCalls, 0);
    EXPECT_EQ(await(l.manager->finish()), "hello world");
}

TEST(MultilingualGate, ASkippedLongChunkMovesTheClockByItsFrames) {
    auto settings = quietSettings();
    settings.vadThreshold = 0.01f;
    settings.vadHangover = 1;
    TinyVariantOptions o;
    o.chunkMelFrames = 224;
    Loaded l(o, settings);
    await(l.manager->processSamples(silence(35840)));
    const auto s = l.snap();
    EXPECT_EQ(s.absoluteFrameBase, 28);
    EXPECT_EQ(s.processedChunks, 0);
    EXPECT_EQ(s.vadSkipCount, 1);
}

TEST(MultilingualRescue, ALoudSpanTheDeafEncoderMissedIsRecovered) {
    auto settings = quietSettings();
    settings.rescueEnabled = true;
    settings.rescueThreshold = 0.0025f;
    TinyVariantOptions o;
    o.deafAfterCacheLen = 3;  // hears the first three chunks only
    LogCapture log;
    Loaded l(o, settings);
    std::vector<std::string> partials;
    await(l.manager->setPartialCallback([&partials](const std::string& t) { partials.push_back(t); }));
    const auto clip = tone(kToneHello, 4000) + silence(8960 * 4) + tone(kToneWorld, 6000) + silence(8960 * 2);
    EXPECT_EQ(l.run(clip), "hello world");
    const auto s = l.snap();
    EXPECT_EQ(s.blankRescueCount, 1);
    EXPECT_EQ(s.detectedBlankSpanCount, 1);
    EXPECT_TRUE(log.contains("Blank-span rescue recovered 1 token(s) from a "));
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), "hello world");
    auto timings = await(l.manager->finishWithTokenTimings());
    (void)timings;
}

TEST(MultilingualRescue, SpansThatDoNotQualifyAndAFailingRedecode) {
    auto settings = quietSettings();
    settings.rescueEnabled = true;
    settings.rescueThreshold = 0.0025f;
    {  // one loud window, closed by two quiet ones: dropped
        Loaded l({}, settings);
        await(l.manager->processSamples(tone(kToneHello, 1280) + silence(8960 * 2 - 1280)));
        EXPECT_EQ(l.snap().detectedBlankSpanCount, 0);
    }
    {  // a chunk of 1279 samples is not scanned; 2600 samples are two windows
        TinyVariantOptions o;
        o.deafAfterCacheLen = 1;
        Loaded l(o, settings);
        await(l.manager->processSamples(silence(8960)));
        EXPECT_EQ(l.snap().rescueFrameCursor, 7);
    }
    {  // a failing re-decode leaves the transcript as it was and the error reaches the caller
        TinyVariantOptions o;
        o.deafAfterCacheLen = 3;
        quill::testing::TempDir dir{"wt-multiling-rescue-fail-"};
        writeTinyVariant(dir.path(), o);
        ModelCounters counters;
        auto manager = std::make_shared<Manager>();
        manager->setModelWrapper(counters.wrapper());
        manager->setProcessSettings(settings);
        await(manager->loadModels(dir.path()));
        await(manager->processSamples(tone(kToneHello, 4000) + silence(8960 * 4)));
        const auto before = await(manager->snapshot());
        // Chunks 5 and 6 call the joint once per frame (all blank); the re-decode's first call comes next.
        counters.models["joint"]->failAt({counters.calls("joint") + 15});
        EXPECT_THROW(await(manager->processSamples(tone(kToneWorld, 6000) + silence(8960 * 2))), std::runtime_error);
        const auto after = await(manager->snapshot());
        EXPECT_EQ(after.accumulatedTokenIds, before.accumulatedTokenIds);
        EXPECT_EQ(after.detectedBlankSpanCount, 1);
    }
}

TEST(MultilingualShared, PreloadRulesAndTwoConsumersAtOnce) {
    auto preload = [](const TinyVariantOptions& o) {
        quill::testing::TempDir dir{"wt-multiling-shared-"};
        writeTinyVariant(dir.path(), o);
        return await(brooksound::SharedNemotronMultilingualModels::preload(dir.path()));
    };
    {
        LogCapture log;
        TinyVariantOptions o;
        o.bare = false;
        o.fused = true;
        auto shared = preload(o);
        EXPECT_TRUE(shared.decoderJoint && !shared.decoder && !shared.joint);
        EXPECT_TRUE(log.contains("Lean B1 ship: bare decoder/joint omitted; using fused decode path only."));
    }
    {
        TinyVariantOptions o;
        o.argmax = o.fused = true;
        auto shared = preload(o);
        EXPECT_TRUE(shared.decoderJointArgmax && !shared.decoderJoint);
    }
    {
        TinyVariantOptions o;
        o.bare = false;
        o.argmax = o.batched = true;
        try {
            preload(o);
            FAIL();
        } catch (const ASRError& e) {
            EXPECT_NE(e.payload().find("Smart-spec asset joint_noencproj_batched present"), std::string::npos);
        }
        o.argmax = false;
        try {
            preload(o);
            FAIL();
        } catch (const ASRError& e) {
            EXPECT_NE(e.payload().find("No decode path in "), std::string::npos);
        }
        o.withMetadata = false;
        o.bare = true;
        EXPECT_THROW(preload(o), ASRError);
    }
    TinyVariantOptions o;
    o.batched = true;
    quill::testing::TempDir dir{"wt-multiling-shared-"};
    writeTinyVariant(dir.path(), o);
    auto shared = await(brooksound::SharedNemotronMultilingualModels::preload(dir.path()));
    const std::vector<std::vector<float>> clips{
        tone(kToneHello, 4000) + silence(9000) + tone(kToneWorld, 4000) + silence(12000),
        tone(kToneEn, 3000) + silence(5000) + tone(kToneBang, 4000) + silence(9000) + tone(kToneYork, 3000) + silence(9000)};
    std::vector<std::string> alone;
    for (const auto& clip : clips) {
        auto m = std::make_shared<Manager>();
        m->setProcessSettings(quietSettings());
        await(m->initializeFromShared(shared));
        await(m->processSamples(clip));
        alone.push_back(await(m->finish()));
    }
    EXPECT_EQ(alone, (std::vector<std::string>{"hello world", "! york"}));
    std::vector<std::string> together(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            auto m = std::make_shared<Manager>();
            m->setProcessSettings(quietSettings());
            await(m->initializeFromShared(shared));
            for (int round = 0; round < 3; ++round) {
                await(m->reset());
                await(m->processSamples(clips[size_t(i)]));
                together[size_t(i)] = await(m->finish());
                if (together[size_t(i)] != alone[size_t(i)]) return;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(together, alone);
}

// The variant published on the loopback hub under <family>/<ms>ms.
struct HubVariant {
    quill::testing::FakeHub hub;
    quill::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    quill::testing::TempDir source{"wt-multiling-hubsrc-"};
    quill::testing::TempDir root{"wt-multiling-models-"};
    void publish(const std::string& variantPath, TinyVariantOptions o = {}) {
        writeTinyVariant(source.path(), o);
        fs::create_directories(source / "encoder.mlpackage");
        std::ofstream(source / "encoder.mlpackage" / "Manifest.json") << "{}";
        publishTinyVariant(hub, variantPath, source.path());
    }
};

TEST(MultilingualDownload, VariantsLandInTheirFolderWithoutPackages) {
    EXPECT_EQ(Manager::variantFamily("auto"), "multilingual");
    EXPECT_EQ(Manager::variantFamily("Pt-BR"), "latin");
    EXPECT_EQ(Manager::variantFamily("de_DE"), "latin");
    EXPECT_EQ(Manager::variantFamily(""), "multilingual");
    for (auto [language, ms, path] : std::vector<std::tuple<std::string, int, std::string>>{
             {"auto", 2240, "multilingual/2240ms"}, {"Pt-BR", 560, "latin/560ms"}, {"auto", 1234, "multilingual/1234ms"}}) {
        SCOPED_TRACE(path);
        HubVariant h;
        h.publish(path);
        const auto dir = await(Manager::downloadVariant(language, ms, h.root.path(), nullptr));
        EXPECT_EQ(dir, h.root / "nemotron-multilingual" / path);
        EXPECT_TRUE(fs::exists(dir / "metadata.json"));
        EXPECT_TRUE(fs::exists(dir / "decoder.mlmodelc" / "model.mil"));
        EXPECT_FALSE(fs::exists(dir / "encoder.mlpackage"));
        const auto requests = h.hub.requestsFor("/resolve/").size();
        LogCapture log;
        EXPECT_EQ(await(Manager::downloadVariant(language, ms, h.root.path(), nullptr)), dir);
        EXPECT_EQ(h.hub.requestsFor("/resolve/").size(), requests);
        EXPECT_TRUE(log.contains("Using cached multilingual variant at " + dir.string()));
    }
}

TEST(MultilingualDownload, ACorruptTokenizerIsFetchedAgain) {
    HubVariant h;
    h.publish("multilingual/560ms");
    const auto dir = h.root / "nemotron-multilingual" / "multilingual" / "560ms";
    await(Manager::downloadVariant("auto", 560, h.root.path(), nullptr));
    TinyVariantOptions broken;
    broken.duplicateBlankPiece = true;
    quill::testing::TempDir scratch{"wt-multiling-broken-"};
    writeTinyVariant(scratch.path(), broken);
    fs::copy_file(scratch / "tokenizer.json", dir / "tokenizer.json", fs::copy_options::overwrite_existing);
    EXPECT_TRUE(Manager::tokenizerHasCorruptBlankEntry(dir / "tokenizer.json", dir / "metadata.json"));
    {  // the hub fails: the cached copy stays
        LogCapture log;
        h.hub.onNext("tokenizer.json", [](const auto&, auto& response) { response.status = 404; });
        EXPECT_EQ(await(Manager::downloadVariant("auto", 560, h.root.path(), nullptr)), dir);
        EXPECT_TRUE(log.contains("Could not re-download tokenizer.json ("));
        EXPECT_TRUE(Manager::tokenizerHasCorruptBlankEntry(dir / "tokenizer.json", dir / "metadata.json"));
        EXPECT_FALSE(fs::exists(dir / "tokenizer.json.corrupt"));
    }
    LogCapture log;
    await(Manager::downloadVariant("auto", 560, h.root.path(), nullptr));
    EXPECT_TRUE(log.contains("Repaired tokenizer.json for multilingual/560ms"));
    EXPECT_FALSE(Manager::tokenizerHasCorruptBlankEntry(dir / "tokenizer.json", dir / "metadata.json"));
    EXPECT_FALSE(fs::exists(dir / "tokenizer.json.corrupt"));
}

}  // namespace
