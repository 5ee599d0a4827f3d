#include <fstream>

#include "ManagedFinalizationFixture.hpp"
#include "QuillmereApp/Session/ManagedFinalization.hpp"
#include "QuillmereApp/Transcription/TranscriptWords.hpp"

namespace quillmere::testing {
namespace {

const std::string kMultilingual = "Brookworks/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML-560ms";

ResolvedTranscriptionTarget remoteTarget() {
    RemoteTranscriptionTarget remote;
    remote.provider = RemoteTranscriptionProvider::openRouter;
    remote.modelID = "whisper-large";
    return ResolvedTranscriptionTarget::remote(remote);
}

bool contains(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

std::ptrdiff_t indexOf(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
}

// MARK: final-only

TEST(ManagedFinalization, FinalOnlyWithoutASessionFileFailsAfterRemovingEverything) {
    Finalizer f;
    f.request.recordingPlan.fastChunkOptions.reset();
    f.request.soundSettings.inputSource = SoundInputSource::systemAudio;
    f.capture->sessionSeconds.reset();
    f.start();
    f.stop();
    const auto failure = f.failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->first, TranscriptionFailureCategory::transcribing);
    EXPECT_EQ(failure->second, "Recording failed: Recording did not produce a session audio file.");
    const auto calls = f.script->snapshot();
    EXPECT_LT(indexOf(calls, "cleanup"), indexOf(calls, "deleteSessionAudio"));
    EXPECT_LT(indexOf(calls, "deleteSessionAudio"), std::ptrdiff_t(calls.size()));
    EXPECT_EQ(f.fullPasses(), 0);
    EXPECT_EQ(f.linesContaining("managed final-only finalize failed session=" + f.session() +
                                " category=transcribing error=Recording failed: Recording did not produce a session "
                                "audio file.")
                  .size(),
              1u);
    EXPECT_FALSE(run([&]() { return f.coordinator->runtime(f.request.sessionID); }));
    EXPECT_FALSE(run([&]() { return f.coordinator->activeCaptureSessionID(); }));
}

TEST(ManagedFinalization, FinalOnlyTranscribesTheSessionFileOnce) {
    struct Row {
        const char* name;
        ResolvedTranscriptionTarget target;
        std::optional<std::string> providerModelID;
    };
    const auto remote = remoteTarget();
    const Row rows[] = {{"local", ResolvedTranscriptionTarget::local("fast-model"), std::nullopt},
                        {"remote", remote, std::string("whisper-large")}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Finalizer f;
        f.request.recordingPlan.fastChunkOptions.reset();
        f.request.soundSettings.inputSource = SoundInputSource::systemAudio;
        f.useTarget(row.target);
        f.start();
        f.stop();
        const auto result = f.result();
        ASSERT_TRUE(result) << (f.failure() ? f.failure()->second : "");
        EXPECT_EQ(f.stages(), (std::vector<TranscriptionStage>{TranscriptionStage::transcribing,
                                                                TranscriptionStage::postProcessing,
                                                                TranscriptionStage::delivering}));
        ASSERT_EQ(result->stageDurations.size(), 4u);
        EXPECT_EQ(result->stageDurations.at(stageID(TranscriptionStage::preparingAudio)), 0.0);
        EXPECT_EQ(result->finalPath, FinalTranscriptPath::finalOnly);
        EXPECT_FALSE(result->recordingTrace);
        EXPECT_EQ(result->rawTranscript, "hello world");
        EXPECT_EQ(result->processedTranscript, "hello world.");
        EXPECT_EQ(result->modelID, row.target.modelKey());
        EXPECT_EQ(result->providerModelID, row.providerModelID);
        EXPECT_EQ(result->deliveryStatus, "Inserted");
        ASSERT_TRUE(result->audioFile);
        EXPECT_EQ(f.fullPasses(), 1);
        // The user's audio is restored before anything is transcribed.
        const auto calls = f.script->snapshot();
        EXPECT_LT(indexOf(calls, "endSound"), indexOf(calls, "transcribe"));
        EXPECT_EQ(f.linesContaining("managed final-only final path=finalOnly timeToText=").size(), 1u);
        EXPECT_FALSE(run([&]() { return f.coordinator->runtime(f.request.sessionID); }));
    }
}

// MARK: fast chunk

TEST(ManagedFinalization, FastChunksRecordedWhileRecordingAreMerged) {
    Finalizer f;
    f.start();
    auto first = makeChunk(0, 8), second = makeChunk(8, 8);
    f.chunks->texts[first.id] = "the quick brown fox";
    f.chunks->texts[second.id] = "jumps over";
    auto flushed = stopFlush(16, 4);
    f.chunks->texts[flushed.id] = "the lazy dog";
    f.capture->fastFlushed = {flushed};
    f.record({first, second});
    f.stop();
    const auto result = f.result();
    ASSERT_TRUE(result) << (f.failure() ? f.failure()->second : "");
    EXPECT_EQ(result->finalPath, FinalTranscriptPath::merged);
    EXPECT_EQ(result->rawTranscript, "the quick brown fox jumps over the lazy dog");
    EXPECT_EQ(result->backendID, "chunk-backend");
    EXPECT_EQ(f.fullPasses(), 0);
    ASSERT_TRUE(result->audioFile);
    ASSERT_TRUE(result->recordingTrace);
    EXPECT_EQ(result->recordingTrace->finalPath, "merged");
    EXPECT_EQ(result->recordingTrace->chunkCount("transcribed"), 3);
    EXPECT_EQ(f.linesContaining("managed fast chunk final path=merged timeToText=").size(), 1u);
    EXPECT_FALSE(run([&]() { return f.coordinator->runtime(f.request.sessionID); }));
}

TEST(ManagedFinalization, OptionalFullSessionPasses) {
    struct Row {
        const char* name;
        ResolvedTranscriptionTarget target;
        double seconds;
        FinalTranscriptPath path;
    };
    const Row rows[] = {
        {"12 s", ResolvedTranscriptionTarget::local("fast-model"), 12.0, FinalTranscriptPath::shortFullPass},
        {"14.9 s", ResolvedTranscriptionTarget::local("fast-model"), 14.9, FinalTranscriptPath::shortFullPass},
        {"15.0 s", ResolvedTranscriptionTarget::local("fast-model"), 15.0, FinalTranscriptPath::stopOnly},
        {"multilingual streaming model", ResolvedTranscriptionTarget::local(kMultilingual), 5.0,
         FinalTranscriptPath::stopOnly},
        {"remote", remoteTarget(), 5.0, FinalTranscriptPath::stopOnly},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Finalizer f;
        f.useTarget(row.target);
        f.capture->sessionSeconds = row.seconds;
        const auto flushed = stopFlush(row.seconds - 2, 2);
        f.capture->fastFlushed = {flushed};
        f.start();
        f.stop();
        const auto result = f.result();
        ASSERT_TRUE(result) << (f.failure() ? f.failure()->second : "");
        EXPECT_EQ(result->finalPath, row.path);
        EXPECT_EQ(result->rawTranscript, "hello world");
        EXPECT_EQ(f.fullPasses(), 1);
        EXPECT_EQ(f.chunks->calls, 0);
        ASSERT_TRUE(result->recordingTrace);
        EXPECT_EQ(result->recordingTrace->finalPath, std::string(enumName(row.path)));
        ASSERT_EQ(result->recordingTrace->chunks.size(), 1u);
        EXPECT_EQ(result->recordingTrace->chunks[0].outcome, "notQueued");
        EXPECT_EQ(result->recordingTrace->chunks[0].note, "Transcribed by the full-session pass");
        EXPECT_FALSE(result->recordingTrace->chunks[0].receivedAtSeconds);
    }
}

TEST(ManagedFinalization, AFailedOptionalPassFallsBackToTheFlushedChunkWithoutVerification) {
    struct Row {
        const char* name;
        double seconds;
        bool engineFails;
        std::string error;
    };
    const Row rows[] = {
        {"engine error", 12.0, true, "engine busy"},
        {"0.1 s of session audio", 0.1, false,
         "Transcription failed: Realtime final audio is too short to transcribe. Try speaking a bit longer."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Finalizer f;
        auto attempts = std::make_shared<std::atomic<int>>(0);
        if (row.engineFails) {
            f.adjust = [attempts](TranscriptionSessionCoordinatorDependencies& d) {
                d.transcribe = [attempts](FileTranscriptionRequest) -> asio::awaitable<TranscriptionResult> {
                    ++*attempts;
                    throw std::runtime_error("engine busy");
                    co_return TranscriptionResult{};
                };
            };
        }
        f.capture->sessionSeconds = row.seconds;
        const auto flushed = stopFlush(0, 2);
        f.chunks->texts[flushed.id] = "short reply";
        f.capture->fastFlushed = {flushed};
        f.start();
        f.stop();
        const auto result = f.result();
        ASSERT_TRUE(result) << (f.failure() ? f.failure()->second : "");
        // Merged from the chunk, and no verification pass after the failed one.
        EXPECT_EQ(result->finalPath, FinalTranscriptPath::merged);
        EXPECT_EQ(result->rawTranscript, "short reply");
        EXPECT_EQ(*attempts + f.fullPasses(), row.engineFails ? 1 : 0);
        EXPECT_EQ(f.linesContaining("short fast-chunk full-session transcription failed; falling back to stop-flushed "
                                    "chunk session=" + f.session() + " error=" + row.error)
                      .size(),
                  1u);
        ASSERT_TRUE(result->recordingTrace);
        EXPECT_EQ(result->recordingTrace->chunkCount("transcribed"), 1);
    }
}

TEST(ManagedFinalization, DroppedSpeechForcesTheFullSessionFallback) {
    Finalizer f;
    f.capture->droppedSpans = {{2, 4, 0.5}, {9, 10, 0.25}};
    f.start();
    f.record({makeChunk(0, 8), makeChunk(8, 8)});
    f.stop();
    const auto result = f.result();
    ASSERT_TRUE(result) << (f.failure() ? f.failure()->second : "");
    EXPECT_EQ(result->finalPath, FinalTranscriptPath::fallback);
    EXPECT_EQ(result->rawTranscript, "hello world");
    EXPECT_EQ(f.linesContaining("fast chunk failure session=" + f.session() +
                                " reason=capture dropped 2 span(s) with 0.750s of speech-level audio")
                  .size(),
              1u);
    ASSERT_TRUE(result->recordingTrace);
    EXPECT_EQ(result->recordingTrace->droppedSpanCount, 2);
    EXPECT_EQ(result->recordingTrace->finalPath, "fallback");
}

TEST(ManagedFinalization, FallbackFailures) {
    struct Row {
        const char* name;
        std::optional<double> sessionSeconds;
        std::string message;
    };
    const Row rows[] = {
        {"0.1 s of session audio", 0.1,
         "Transcription failed: Realtime final audio is too short to transcribe. Try speaking a bit longer."},
        {"no session audio", std::nullopt,
         "Recording failed: Fast Transcribe fallback requires full-session audio, but none was captured."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Finalizer f;
        f.useTarget(ResolvedTranscriptionTarget::local(kMultilingual)); // no short pass
        f.capture->sessionSeconds = row.sessionSeconds;
        f.capture->droppedSpans = {{2, 4, 0.5}};
        f.start();
        f.record({makeChunk(0, 8)});
        f.stop();
        const auto failure = f.failure();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->first, TranscriptionFailureCategory::transcribing);
        EXPECT_EQ(failure->second, row.message);
        EXPECT_TRUE(contains(f.script->snapshot(), "deleteSessionAudio"));
        EXPECT_EQ(f.stages(), std::vector<TranscriptionStage>{TranscriptionStage::transcribing});
    }
}

TEST(ManagedFinalization, VerificationOfShortMergedTexts) {
    struct Row {
        const char* name;
        ResolvedTranscriptionTarget target;
        int words;
        int fullPasses;
        FinalTranscriptPath path;
    };
    const Row rows[] = {
        {"10 words", ResolvedTranscriptionTarget::local(kMultilingual), 10, 1, FinalTranscriptPath::verifyFullSession},
        {"11 words", ResolvedTranscriptionTarget::local(kMultilingual), 11, 0, FinalTranscriptPath::merged},
        {"remote", remoteTarget(), 10, 0, FinalTranscriptPath::merged},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Finalizer f;
        f.useTarget(row.target);
        f.capture->sessionSeconds = 5.0;
        auto chunk = makeChunk(0, 5);
        f.chunks->texts[chunk.id] = words(row.words);
        // The same words in other letter case and with marks: no scores needed.
        f.script->transcriptText = "Word0, " + words(row.words).substr(6) + ".";
        f.start();
        f.record({chunk});
        f.stop();
        const auto result = f.result();
        ASSERT_TRUE(result) << (f.failure() ? f.failure()->second : "");
        EXPECT_EQ(result->finalPath, row.path);
        EXPECT_EQ(f.fullPasses(), row.fullPasses);
        EXPECT_TRUE(f.linesContaining("quality scores").empty());
    }
}

TEST(ManagedFinalization, VerificationScoresAShortMergeAgainstTheFullPass) {
    Finalizer f;
    f.useTarget(ResolvedTranscriptionTarget::local(kMultilingual));
    f.request.languageCode.reset();
    f.request.recordingPlan.fastChunkOptions->languageCode.reset();
    f.capture->sessionSeconds = 5.0;
    auto chunk = makeChunk(0, 5);
    chunk.metadata.closeReason = RealtimeChunkCloseReason::hardMax; // no stable speech end
    f.chunks->texts[chunk.id] = "alpha beta gamma";
    f.script->transcriptText = "alpha beta gamma delta epsilon zeta eta theta iota kappa";
    f.start();
    f.record({chunk});
    f.stop();
    const auto result = f.result();
    ASSERT_TRUE(result) << (f.failure() ? f.failure()->second : "");
    EXPECT_EQ(result->finalPath, FinalTranscriptPath::verifyFullSession);
    EXPECT_EQ(result->rawTranscript, f.script->transcriptText);
    EXPECT_EQ(f.linesContaining("quality scores merged=46 full=74 mergedWords=3 fullWords=10 dropped=0 hardMax=0 "
                                "degraded=0")
                  .size(),
              1u);
}

RealtimeFinalTranscriptCandidate candidate(RealtimeTranscriptSource source, std::string text,
                                           std::optional<std::string> language, bool stableEnd = false,
                                           bool degraded = false) {
    RealtimeFinalTranscriptCandidate c;
    c.source = source;
    c.wordCount = transcriptWordCount(text);
    c.adjacentDuplicateWordCount = adjacentDuplicateWordCount(text);
    c.text = std::move(text);
    c.languageCode = std::move(language);
    c.hasStableSpeechEndChunk = stableEnd;
    c.containsDegradedBoundaryChunk = degraded;
    return c;
}

TEST(ManagedFinalization, FinalTranscriptSelection) {
    using S = RealtimeTranscriptSource;
    struct Row {
        const char* name;
        RealtimeFinalTranscriptCandidate merged;
        RealtimeFinalTranscriptCandidate full;
        std::optional<std::string> requested;
        S chosen;
        std::optional<std::int64_t> mergedScore;
        std::optional<std::int64_t> fullScore;
    };
    const std::string five = "one two three four five";
    const std::string nine = "one two three four five six seven eight nine";
    const Row rows[] = {
        {"3 against 10 words", candidate(S::mergedChunks, "one two three", std::nullopt),
         candidate(S::fullSession, "one two three four five six seven eight nine ten", std::nullopt), std::nullopt,
         S::fullSession, 46, 74},
        {"stable end, no language", candidate(S::mergedChunks, five, std::nullopt, true),
         candidate(S::fullSession, nine, std::nullopt), std::nullopt, S::fullSession, 46, 66},
        {"stable end, requested language", candidate(S::mergedChunks, five, "en", true),
         candidate(S::fullSession, nine, "de"), "en", S::mergedChunks, 58, 56},
        // 64 - 12 for three repeats + 12 for the language against 74 - 10 for the other language.
        {"tie", candidate(S::mergedChunks, "one one one one two", "en"),
         candidate(S::fullSession, "three four five six seven", "de"), "en", S::fullSession, 64, 64},
        {"same words", candidate(S::mergedChunks, "Hello, there.", "en"),
         candidate(S::fullSession, "hello there", "en"), "en", S::fullSession, std::nullopt, std::nullopt},
        {"degraded without language evidence", candidate(S::mergedChunks, "one two", "en", false, true),
         candidate(S::fullSession, "three four five", "en"), "en", S::fullSession, std::nullopt, std::nullopt},
        {"empty merge", candidate(S::mergedChunks, "", "en"), candidate(S::fullSession, "hello", "en"), "en",
         S::fullSession, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto selection = selectFinalTranscript(row.merged, row.full, row.requested);
        EXPECT_EQ(selection.candidate.source, row.chosen);
        EXPECT_EQ(selection.mergedScore, row.mergedScore);
        EXPECT_EQ(selection.fullSessionScore, row.fullScore);
    }
}

// MARK: capture stop and tail trim

TEST(ManagedFinalization, TailTrimCutsTheStopPhraseFromFileAndFlushedChunks) {
    enum class Moment { reported, whenStopReturned };
    struct Row {
        const char* name;
        Moment moment;
    };
    const Row rows[] = {{"reported stop moment", Moment::reported},
                        // Finalization then takes 5 s more; the cut must not grow with it.
                        {"no stop moment", Moment::whenStopReturned}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Finalizer f;
        f.useTarget(remoteTarget()); // neither optional pass nor verification
        auto clock = f.clock;
        if (row.moment == Moment::reported) {
            f.capture->stoppedAt = clock->wallNow();
        } else {
            f.adjust = [clock](TranscriptionSessionCoordinatorDependencies& d) {
                d.endRecordingSoundSession = [clock](std::optional<RecordingSoundSessionState>) -> asio::awaitable<void> {
                    clock->advance(std::chrono::seconds(5));
                    co_return;
                };
            };
        }
        auto before = stopFlush(18, 1.0), last = stopFlush(19, 1.0);
        f.capture->fastFlushed = {before, last};
        f.start();
        f.record({makeChunk(0, 18)});
        const RecordingTailTrim trim{clock->wallNow() - std::chrono::milliseconds(400), 0.8};
        f.stop(trim);
        const auto result = f.result();
        ASSERT_TRUE(result) << (f.failure() ? f.failure()->second : "");
        EXPECT_EQ(f.linesContaining("tail trim session=" + f.session() + " seconds=1.20").size(), 1u);
        // The stored audio is the session file as cut.
        ASSERT_TRUE(result->audioFile && result->audioFile->durationSeconds);
        EXPECT_NEAR(*result->audioFile->durationSeconds, 18.8, 1e-3);
        // The last chunk is gone and the one before lost 0.2 s.
        std::lock_guard lock(f.chunks->mutex);
        EXPECT_EQ(f.chunks->sampleCounts.count(last.id), 0u);
        ASSERT_EQ(f.chunks->sampleCounts.count(before.id), 1u);
        EXPECT_EQ(f.chunks->sampleCounts.at(before.id), 12800u);
    }
}

TEST(ManagedFinalization, AFailingFileTrimLeavesTheFileWholeAndGoesOn) {
    Finalizer f;
    f.useTarget(remoteTarget());
    f.capture->stoppedAt = f.clock->wallNow();
    // Capture's file is unreadable: the trim fails, the chunk text still finishes the session.
    f.request.storeAudioHistoryEnabled = false;
    f.adjust = [file = f.sessionFile()](TranscriptionSessionCoordinatorDependencies& d) {
        auto stop = d.stopManagedCapture;
        d.stopManagedCapture = [stop, file]() -> asio::awaitable<RecordingCaptureStopResult> {
            auto result = co_await stop();
            std::ofstream(file, std::ios::trunc) << "not audio";
            co_return result;
        };
    };
    f.start();
    f.record({makeChunk(0, 18)});
    f.stop(RecordingTailTrim{f.clock->wallNow(), 0.5});
    const auto result = f.result();
    ASSERT_TRUE(result) << (f.failure() ? f.failure()->second : "");
    EXPECT_EQ(result->finalPath, FinalTranscriptPath::merged);
    EXPECT_EQ(f.linesContaining("tail trim failed session=" + f.session() + " error=").size(), 1u);
    EXPECT_TRUE(f.linesContaining("tail trim session=").empty());
}

TEST(ManagedFinalization, ACaptureThatFailedAtStopFinishesFromItsClosedFile) {
    struct Row {
        const char* name;
        std::exception_ptr failure;
        std::optional<double> sessionSeconds;
        bool completes;
        std::string message;
    };
    const auto overrun = std::make_exception_ptr(AppError::recordingOverrun());
    const Row rows[] = {
        {"overrun", overrun, 20.0, true, ""},
        {"disconnected", std::make_exception_ptr(AppError::recordingFailed("Audio input device was disconnected.")),
         20.0, true, ""},
        {"overrun without audio", overrun, 0.1, false, AppError::recordingOverrun().errorDescription()},
        {"other failure", std::make_exception_ptr(std::runtime_error("device busy")), 20.0, false, "device busy"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Finalizer f;
        f.capture->failure = row.failure;
        f.capture->sessionSeconds = row.sessionSeconds;
        f.start();
        f.record({makeChunk(0, 8)});
        f.stop();
        const auto calls = f.script->snapshot();
        EXPECT_TRUE(contains(calls, "endSound"));
        EXPECT_FALSE(run([&]() { return f.coordinator->activeCaptureSessionID(); }));
        if (!row.completes) {
            const auto failure = f.failure();
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->first, TranscriptionFailureCategory::transcribing);
            EXPECT_EQ(failure->second, row.message);
            EXPECT_TRUE(contains(calls, "deleteSessionAudio"));
            continue;
        }
        const auto result = f.result();
        ASSERT_TRUE(result) << (f.failure() ? f.failure()->second : "");
        // Not the chunks that stop short of the failure: a pass over the whole file.
        EXPECT_EQ(result->finalPath, FinalTranscriptPath::fallback);
        EXPECT_EQ(result->rawTranscript, "hello world");
        EXPECT_TRUE(result->audioFile);
        EXPECT_FALSE(contains(calls, "deleteSessionAudio"));
        EXPECT_EQ(f.linesContaining("managed capture stop failed; finishing from the session audio session=" +
                                    f.session())
                      .size(),
                  1u);
    }
}

TEST(ManagedFinalization, AFailedPersistCompletesWithoutAudio) {
    Finalizer f;
    f.capture->droppedSpans = {{2, 4, 0.5}};
    f.script->failPersist = true;
    f.start();
    f.record({makeChunk(0, 8)});
    f.stop();
    const auto result = f.result();
    ASSERT_TRUE(result) << (f.failure() ? f.failure()->second : "");
    EXPECT_EQ(result->finalPath, FinalTranscriptPath::fallback);
    EXPECT_FALSE(result->audioFile);
    EXPECT_EQ(f.script->deliverCount, 1);
    EXPECT_TRUE(contains(f.script->snapshot(), "deleteSessionAudio"));
    EXPECT_EQ(f.linesContaining("session audio persist failed session=" + f.session() + " error=disk full").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(f.sessionFile()));
}

TEST(ManagedFinalization, PipelineFailuresArePostProcessingUnlessAlreadyCategorized) {
    struct Row {
        const char* name;
        std::exception_ptr error;
        TranscriptionFailureCategory category;
        std::string message;
    };
    const Row rows[] = {
        {"plain", std::make_exception_ptr(std::runtime_error("rewrite failed")),
         TranscriptionFailureCategory::postProcessing, "rewrite failed"},
        {"categorized",
         std::make_exception_ptr(CategorizedTranscriptionError(TranscriptionFailureCategory::delivering, "kept")),
         TranscriptionFailureCategory::delivering, "kept"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Finalizer f;
        f.script->pipelineError = row.error;
        f.start();
        f.record({makeChunk(0, 18)});
        f.stop();
        const auto failure = f.failure();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->first, row.category);
        EXPECT_EQ(failure->second, row.message);
        EXPECT_EQ(f.stages(), (std::vector<TranscriptionStage>{TranscriptionStage::transcribing,
                                                                TranscriptionStage::postProcessing}));
        EXPECT_EQ(f.script->deliverCount, 0);
        EXPECT_TRUE(contains(f.script->snapshot(), "deleteSessionAudio"));
    }
}

TEST(ManagedFinalization, TheTextDoesNotWaitForAStreamingPreviewsLastWords) {
    Finalizer f;
    auto gate = quill::OneShot::make();
    auto flushes = std::make_shared<std::atomic<int>>(0);
    f.adjust = [gate, flushes](TranscriptionSessionCoordinatorDependencies& d) {
        d.finishRealtimePreviewSession = [gate, flushes]() -> asio::awaitable<std::string> {
            ++*flushes;
            co_await gate->waitIgnoringCancellation();
            co_return std::string("late words");
        };
    };
    RealtimePreviewOptions preview;
    preview.previewStrategy = RealtimePreviewStrategy::brookStreamingEnglishPreview;
    f.request.recordingPlan.previewOptions = preview;
    f.start();
    f.record({makeChunk(0, 18)});
    auto stop = quill::spawn([&f]() -> asio::awaitable<void> {
        co_await f.coordinator->handleCommandWithEventSink(
            SessionCommand{SessionCommand::StopRecording{f.request.sessionID, std::nullopt}}, f.sink());
    });
    waitUntil([&] { return f.result().has_value(); });
    EXPECT_EQ(f.result()->finalPath, FinalTranscriptPath::merged);
    gate->wake();
    stop.get();
    // The background finish still ends the preview and frees its slot, but the session is gone: no update.
    waitUntil([&] { return !run([&]() { return f.coordinator->activeStreamingPreviewSessionID(); }); });
    EXPECT_EQ(*flushes, 1);
    for (const auto& event : f.all()) {
        if (auto* update = std::get_if<SessionEvent::RealtimePreviewChanged>(&event.value))
            EXPECT_NE(update->update.phase, RealtimePreviewPhase::finalizing);
    }
}

} // namespace
} // namespace quillmere::testing
