// The coordinator's chunk queues and per-chunk transcription while a managed capture records.
#include <charconv>
#include <chrono>
#include <cmath>
#include <numeric>

#include "Platform/Concurrency/Cancellation.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/FastChunkHeuristics.hpp"
#include "QuillmereApp/Services/Audio/RecordingTailTrim.hpp"
#include "QuillmereApp/Session/CoordinatorSupport.hpp"
#include "QuillmereApp/Session/TranscriptionSessionCoordinator.hpp"
#include "QuillmereApp/Transcription/ChunkTranscriptMerge.hpp"
#include "QuillmereApp/Transcription/RealtimeChunkOrdering.hpp"
#include "QuillmereApp/Transcription/TranscriptWords.hpp"

namespace quillmere {
namespace {

using coordinator::fixedDecimals;

constexpr double kPreviewBacklogSeconds = 60.0;
constexpr double kFastBacklogSeconds = 240.0;
constexpr double kMinimumPreparedSeconds = 0.12;
constexpr double kAnalysisFrameSeconds = 0.025;
constexpr double kSpeechTailSeconds = 0.3;
constexpr std::size_t kLoggedTextLimit = 80;
constexpr std::size_t kNoteLimit = 200;

std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

bool isEmptyTranscriptError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return e.kind() == AppError::Kind::emptyTranscript;
    } catch (...) {
        return false;
    }
}

// Counts characters, not bytes, so a cut never splits one.
std::size_t utf8Length(std::string_view text) {
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}
std::string utf8Prefix(std::string_view text, std::size_t characters) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((text[i] & 0xC0) != 0x80 && seen++ == characters) return std::string(text.substr(0, i));
    }
    return std::string(text);
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
}

std::string loggedText(std::string_view text) {
    auto clean = trimmed(text);
    if (utf8Length(clean) <= kLoggedTextLimit) return clean;
    return utf8Prefix(clean, kLoggedTextLimit) + "...";
}

std::string traceNote(std::string_view reason) {
    if (utf8Length(reason) <= kNoteLimit) return std::string(reason);
    return utf8Prefix(reason, kNoteLimit - 1) + "…";
}

double preparedSeconds(std::size_t sampleCount, double sampleRate) {
    return chunkDurationSeconds(std::int64_t(sampleCount), sampleRate);
}

RealtimeChunkTranscriptRecord makeRecord(const PendingRealtimeChunk& chunk, std::string text,
                                         std::optional<std::string> languageCode) {
    RealtimeChunkTranscriptRecord record;
    record.chunk = chunk.chunk;
    record.wordCount = std::int64_t(whitespaceSeparatedPieces(text).size());
    record.adjacentDuplicateWordCount = adjacentDuplicateWordCount(text);
    record.text = std::move(text);
    record.languageCode = std::move(languageCode);
    return record;
}

void logFastChunkFailure(const quill::UUID& sessionID, const std::string& reason) {
    sessionDebugLog([&] { return "fast chunk failure session=" + sessionID.uuidString() + " reason=" + reason; });
}

// The transcript of `samples`, or the error the transcription threw.
asio::awaitable<std::pair<std::optional<Transcript>, std::exception_ptr>> transcribeChunk(
    const TranscriptionSessionCoordinatorDependencies::TranscribeSamples& transcribeSamples, quill::UUID id,
    std::vector<float> samples, double sampleRate, ResolvedTranscriptionTarget target,
    std::optional<std::string> languageCode, std::vector<CustomVocabularyEntry> vocabulary) {
    SampleTranscriptionRequest request;
    request.id = id;
    request.samples = std::move(samples);
    request.sampleRate = sampleRate;
    request.target = std::move(target);
    request.languageCode = std::move(languageCode);
    request.customVocabulary = std::move(vocabulary);
    std::exception_ptr error;
    try {
        auto result = co_await transcribeSamples(std::move(request));
        co_return std::pair{std::optional<Transcript>(std::move(result.second)), std::exception_ptr()};
    } catch (...) {
        error = std::current_exception();
    }
    co_return std::pair{std::optional<Transcript>(), error};
}

} // namespace

// MARK: queues

asio::awaitable<void> TranscriptionSessionCoordinator::enqueuePreviewChunk(RealtimeAudioChunk chunk,
                                                                           quill::UUID sessionID) {
    auto body = [this, chunk = std::move(chunk), sessionID] { enqueuePreviewChunkOnActor(chunk, sessionID); };
    co_await isolated(body);
}

asio::awaitable<void> TranscriptionSessionCoordinator::enqueueFastChunk(RealtimeAudioChunk chunk,
                                                                        quill::UUID sessionID) {
    auto body = [this, chunk = std::move(chunk), sessionID] { enqueueFastChunkOnActor(chunk, sessionID); };
    co_await isolated(body);
}

asio::awaitable<void> TranscriptionSessionCoordinator::reportDroppedStreamChunks(std::int64_t count, bool fastChunk,
                                                                                 quill::UUID sessionID) {
    auto body = [this, count, fastChunk, sessionID] { reportDroppedStreamChunksOnActor(count, fastChunk, sessionID); };
    co_await isolated(body);
}

void TranscriptionSessionCoordinator::dropPreviewChunk(const quill::UUID& sessionID, const std::string& reason) {
    auto* runtime = findRuntime(sessionID);
    auto count = runtime ? runtime->incrementDroppedPreviewChunkCount() : std::nullopt;
    if (!count) return;
    sessionDebugLog([&] {
        return "dropped chunk session=" + sessionID.uuidString() + " count=" + std::to_string(*count) +
               " reason=" + reason;
    });
}

void TranscriptionSessionCoordinator::enqueuePreviewChunkOnActor(const RealtimeAudioChunk& chunk,
                                                                 const quill::UUID& sessionID) {
    const auto session = sessionID.uuidString();
    auto* runtime = findRuntime(sessionID);
    auto* preview = runtime ? runtime->chunkedPreview() : nullptr;
    if (!preview) {
        sessionDebugLog([&] { return "ignored chunk for stale session id=" + session; });
        return;
    }
    if (!preview->seenChunkIDs.insert(chunk.id).second) {
        sessionDebugLog([&] { return "deduped repeated chunk session=" + session + " id=" + chunk.id.uuidString(); });
        return;
    }
    if (chunk.metadata.closeReason == RealtimeChunkCloseReason::hardMax) ++preview->hardMaxChunkCount;
    if (chunk.metadata.boundaryMode == RealtimeChunkBoundaryMode::levelOnly ||
        chunk.metadata.closeReason == RealtimeChunkCloseReason::degradedLevelOnly)
        ++preview->degradedBoundaryChunkCount;
    try {
        validateRealtimeChunk(chunk);
    } catch (...) {
        dropPreviewChunk(sessionID, "chunk spooling failed (" + errorText(std::current_exception()) + ")");
        return;
    }
    insertPendingChunkInOrder(PendingRealtimeChunk::from(chunk), preview->pendingChunks);
    const auto removed = dropOldestPendingChunks(preview->pendingChunks, kPreviewBacklogSeconds);
    preview->droppedChunkCount += removed;
    const auto pending = preview->pendingChunks.size();
    const bool started = !preview->chunkProcessorTask;
    if (started) {
        std::weak_ptr<TranscriptionSessionCoordinator> weak = weak_from_this();
        auto processor = [weak, sessionID]() { return runChunkProcessor(weak, sessionID, false); };
        preview->chunkProcessorTask = quill::spawn(processor);
    }
    if (removed > 0) {
        sessionDebugLog([&] {
            return "dropped chunk session=" + session + " count=" + std::to_string(removed) +
                   " reason=preview backlog exceeded " + fixedDecimals(kPreviewBacklogSeconds, 3) + "s";
        });
    }
    sessionDebugLog([&] {
        return "queued chunk session=" + session + " id=" + chunk.id.uuidString() +
               " duration=" + fixedDecimals(chunk.duration(), 3) + "s pending=" + std::to_string(pending);
    });
    if (started) sessionDebugLog([&] { return "started chunk processor session=" + session; });
}

void TranscriptionSessionCoordinator::enqueueFastChunkOnActor(const RealtimeAudioChunk& chunk,
                                                              const quill::UUID& sessionID) {
    const auto session = sessionID.uuidString();
    const auto now = clock_->wallNow();
    std::optional<double> pendingSeconds;
    auto admit = [&](FastChunkRuntime& fast) -> bool {
        if (!fast.seenChunkIDs.insert(chunk.id).second) return false;
        fast.chunkOutcomes[chunk.id] = FastChunkTranscriptionOutcome::uncertain("awaiting transcription");
        fast.chunkTraces[chunk.id] =
            RecordingTrace::Chunk::make(chunk, std::chrono::duration<double>(now - fast.startedAt).count());
        pendingSeconds = std::accumulate(fast.pendingChunks.begin(), fast.pendingChunks.end(), 0.0,
                                         [](double sum, const PendingRealtimeChunk& p) { return sum + p.chunk.duration; });
        return true;
    };
    const auto isNew = withFastChunkRuntime(sessionID, admit);
    if (!isNew) {
        sessionDebugLog([&] { return "ignored fast chunk for stale session id=" + session; });
        return;
    }
    if (!*isNew) {
        sessionDebugLog(
            [&] { return "deduped repeated fast chunk session=" + session + " id=" + chunk.id.uuidString(); });
        return;
    }
    auto reject = [&](const std::string& reason) {
        if (recordFastChunkFailure(reason, chunk.id, sessionID)) logFastChunkFailure(sessionID, reason);
    };
    if (*pendingSeconds + chunk.duration() > kFastBacklogSeconds) {
        reject("fast chunk workload exceeded the bounded audio backlog");
        return;
    }
    try {
        validateRealtimeChunk(chunk);
    } catch (...) {
        reject("chunk spooling failed (" + errorText(std::current_exception()) + ")");
        return;
    }
    std::weak_ptr<TranscriptionSessionCoordinator> weak = weak_from_this();
    auto queue = [&](FastChunkRuntime& fast) -> std::pair<std::size_t, bool> {
        insertPendingChunkInOrder(PendingRealtimeChunk::from(chunk), fast.pendingChunks);
        const bool started = !fast.chunkProcessorTask;
        if (started) {
            auto processor = [weak, sessionID]() { return runChunkProcessor(weak, sessionID, true); };
            fast.chunkProcessorTask = quill::spawn(processor);
        }
        return {fast.pendingChunks.size(), started};
    };
    const auto queued = withFastChunkRuntime(sessionID, queue);
    if (!queued) return;
    sessionDebugLog([&] {
        return "queued fast chunk session=" + session + " id=" + chunk.id.uuidString() +
               " duration=" + fixedDecimals(chunk.duration(), 3) + "s pending=" + std::to_string(queued->first);
    });
    if (queued->second) sessionDebugLog([&] { return "started fast chunk processor session=" + session; });
}

void TranscriptionSessionCoordinator::reportDroppedStreamChunksOnActor(std::int64_t count, bool fastChunk,
                                                                       const quill::UUID& sessionID) {
    if (count < 1) return;
    if (fastChunk) {
        const auto reason =
            "fast chunk stream exceeded the bounded audio backlog (" + std::to_string(count) + " chunk(s) dropped)";
        if (recordFastChunkFailure(reason, std::nullopt, sessionID)) logFastChunkFailure(sessionID, reason);
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) dropPreviewChunk(sessionID, "preview chunk stream overflowed");
}

bool TranscriptionSessionCoordinator::recordFastChunkFailure(const std::string& reason,
                                                             const std::optional<quill::UUID>& chunkID,
                                                             const quill::UUID& sessionID) {
    auto mark = [&](FastChunkRuntime& fast) {
        fast.hadChunkTranscriptionFailure = true;
        if (!chunkID) return;
        fast.chunkOutcomes[*chunkID] = FastChunkTranscriptionOutcome::uncertain(reason);
        if (auto trace = fast.chunkTraces.find(*chunkID); trace != fast.chunkTraces.end()) {
            trace->second.outcome = "failed";
            trace->second.note = traceNote(reason);
        }
    };
    return withFastChunkRuntime(sessionID, mark);
}

void TranscriptionSessionCoordinator::recordFastChunkSilence(const std::string& reason, const quill::UUID& chunkID,
                                                             const quill::UUID& sessionID) {
    auto mark = [&](FastChunkRuntime& fast) {
        fast.chunkOutcomes[chunkID] = FastChunkTranscriptionOutcome::confirmedSilence();
        if (auto trace = fast.chunkTraces.find(chunkID); trace != fast.chunkTraces.end()) {
            trace->second.outcome = "silence";
            trace->second.note = traceNote(reason);
        }
    };
    if (!withFastChunkRuntime(sessionID, mark)) return;
    sessionDebugLog([&] {
        return "fast chunk silence session=" + sessionID.uuidString() + " id=" + chunkID.uuidString() +
               " reason=" + reason;
    });
}

// One processor per queue: takes chunks in queue order until it finds the queue empty.
asio::awaitable<void> TranscriptionSessionCoordinator::runChunkProcessor(
    std::weak_ptr<TranscriptionSessionCoordinator> weak, quill::UUID sessionID, bool fast) {
    auto self = weak.lock();
    if (!self) co_return;
    const auto session = sessionID.uuidString();
    const std::string kind = fast ? "fast chunk" : "chunk";
    while (true) {
        const bool cancelled = co_await quill::isCancelled();
        if (cancelled) {
            auto clear = [self, sessionID, fast] {
                if (auto* runtime = self->findRuntime(sessionID))
                    fast ? runtime->clearFastChunkProcessorTask() : runtime->clearPreviewChunkProcessorTask();
            };
            co_await self->isolated(clear);
            co_return;
        }
        auto take = [self, sessionID, fast]() -> std::optional<SessionRuntime::Dequeued> {
            auto* runtime = self->findRuntime(sessionID);
            if (!runtime) return std::nullopt;
            return fast ? runtime->dequeuePendingFastChunk() : runtime->dequeuePendingPreviewChunk();
        };
        auto next = co_await self->isolated(take);
        if (!next) co_return;
        if (!*next) {
            sessionDebugLog([&] { return kind + " queue drained session=" + session; });
            co_return;
        }
        auto [chunk, remaining] = std::move(**next);
        sessionDebugLog([&] {
            return "processing " + kind + " session=" + session + " id=" + chunk.chunk.id.uuidString() +
                   " remaining=" + std::to_string(remaining);
        });
        if (fast) {
            co_await self->transcribeFastChunk(std::move(chunk), sessionID);
        } else {
            co_await self->transcribePreviewChunk(std::move(chunk), sessionID);
        }
    }
}

asio::awaitable<void> TranscriptionSessionCoordinator::waitForPreviewChunkProcessing(quill::UUID sessionID) {
    co_await waitForChunkProcessing(sessionID, false);
}

asio::awaitable<void> TranscriptionSessionCoordinator::waitForFastChunkProcessing(quill::UUID sessionID) {
    co_await waitForChunkProcessing(sessionID, true);
}

asio::awaitable<void> TranscriptionSessionCoordinator::waitForChunkProcessing(quill::UUID sessionID, bool fast) {
    auto processor = [this, sessionID, fast]() -> std::optional<quill::Task<void>> {
        auto* runtime = findRuntime(sessionID);
        if (!runtime) return std::nullopt;
        if (fast) return runtime->fastChunk() ? runtime->fastChunk()->chunkProcessorTask : std::nullopt;
        return runtime->chunkedPreview() ? runtime->chunkedPreview()->chunkProcessorTask : std::nullopt;
    };
    auto task = co_await isolated(processor);
    if (!task) co_return;
    const auto session = sessionID.uuidString();
    sessionDebugLog([&] {
        return std::string(fast ? "waiting for fast chunk processing" : "waiting for chunk processing") +
               " session=" + session;
    });
    while (task) {
        if (fast) {
            // A cancelled wait takes the processor with it.
            std::exception_ptr error;
            try {
                co_await task->completion();
            } catch (...) {
                error = std::current_exception();
            }
            if (error) {
                task->cancel();
                std::rethrow_exception(error);
            }
        } else {
            co_await task->completion();
        }
        task = co_await isolated(processor);
    }
    sessionDebugLog(
        [&] { return std::string(fast ? "fast chunk wait finished" : "wait finished") + " session=" + session; });
}

// MARK: transcription

asio::awaitable<void> TranscriptionSessionCoordinator::transcribePreviewChunk(PendingRealtimeChunk chunk,
                                                                              quill::UUID sessionID) {
    using Settings = std::tuple<std::string, std::optional<std::string>, std::vector<CustomVocabularyEntry>>;
    auto read = [this, sessionID]() -> std::optional<Settings> {
        auto* runtime = findRuntime(sessionID);
        auto* preview = runtime ? runtime->chunkedPreview() : nullptr;
        if (!preview) return std::nullopt;
        return Settings{preview->modelID, preview->languageCode, preview->customVocabulary};
    };
    auto settings = co_await isolated(read);
    if (!settings) co_return;
    auto drop = [this, sessionID](std::string reason, bool tooShort, bool empty) {
        return [this, sessionID, reason, tooShort, empty] {
            dropPreviewChunk(sessionID, reason);
            if (auto* runtime = findRuntime(sessionID)) {
                if (tooShort) runtime->incrementTooShortPreparedChunkCount();
                if (empty) runtime->incrementEmptyTranscriptChunkCount();
            }
        };
    };
    if (preparedSeconds(chunk.samples.size(), chunk.chunk.sampleRate) < kMinimumPreparedSeconds) {
        auto step = drop("prepared audio too short", true, false);
        co_await isolated(step);
        co_return;
    }
    auto& [modelID, languageCode, vocabulary] = *settings;
    auto [transcript, error] =
        co_await transcribeChunk(dependencies_.transcribeSamples, chunk.chunk.id, chunk.samples, chunk.chunk.sampleRate,
                                 ResolvedTranscriptionTarget::local(modelID), languageCode, vocabulary);
    if (error) {
        auto step = drop("transcription failed (" + errorText(error) + ")", false, false);
        co_await isolated(step);
        co_return;
    }
    const auto language = transcript->languageCode ? transcript->languageCode : languageCode;
    auto text = cleanChunkTranscriptText(transcript->text, language);
    if (trimmed(text).empty()) {
        auto step = drop("empty transcript after hallucination cleanup", false, true);
        co_await isolated(step);
        co_return;
    }
    using Recorded = std::pair<std::vector<RealtimeChunkTranscriptRecord>, RealtimePreviewHandler>;
    auto record = [this, sessionID, &chunk, &text, &language, &transcript]() -> std::optional<Recorded> {
        auto* runtime = findRuntime(sessionID);
        auto* preview = runtime ? runtime->chunkedPreview() : nullptr;
        if (!preview) return std::nullopt;
        insertChunkTranscriptRecordInOrder(makeRecord(chunk, text, language), preview->chunkTranscriptRecords);
        if (!preview->detectedLanguageCode) preview->detectedLanguageCode = transcript->languageCode;
        return Recorded{preview->chunkTranscriptRecords, preview->onRealtimePreview};
    };
    auto recorded = co_await isolated(record);
    if (!recorded) co_return;
    const auto summary = mergeRealtimeChunkTranscripts(recorded->first);
    sessionDebugLog([&] {
        return "chunk transcribed session=" + sessionID.uuidString() + " id=" + chunk.chunk.id.uuidString() +
               " duration=" + fixedDecimals(chunk.chunk.duration, 3) + "s text=\"" + loggedText(text) +
               "\" mergedLength=" + std::to_string(utf8Length(summary.text));
    });
    const auto [committed, unstable] = splitMergedPreview(summary);
    std::vector<std::string> chunkTexts;
    for (const auto& used : summary.usedRecords) chunkTexts.push_back(used.text);
    auto update = RealtimePreviewUpdate::make(committed, unstable, chunkTexts, RealtimePreviewPhase::previewing,
                                              RealtimePreviewStrategy::chunkedModelPreview);
    if (recorded->second) co_await recorded->second(std::move(update));
}

std::optional<std::vector<float>> TranscriptionSessionCoordinator::prepareFastChunkSamples(
    const PendingRealtimeChunk& chunk, const quill::UUID& sessionID) {
    if (chunk.chunk.metadata.closeReason != RealtimeChunkCloseReason::stopFlush) return chunk.samples;
    const auto n = std::int64_t(chunk.samples.size());
    const double r = chunk.chunk.sampleRate;
    const std::int64_t frame = std::max<std::int64_t>(1, std::llround(kAnalysisFrameSeconds * r));
    const std::int64_t tail = std::llround(kSpeechTailSeconds * r);
    const auto detected = detectTrailingSpeechEnd(chunk.samples, r, kAnalysisFrameSeconds);
    const auto evidence = preparedChunkVadEvidence(chunk, n);
    const auto& lastPositive = evidence.lastPositiveSampleEnd;
    const bool usable = lastPositive && *lastPositive >= chunk.chunk.startSamplePosition + 1 && n > 0 && r > 0;
    std::int64_t end = 0;
    if (usable) {
        if (detected.kind == TrailingSpeech::Kind::keepAll) return chunk.samples;
        end = std::min(*lastPositive - chunk.chunk.startSamplePosition, n) + tail;
        if (detected.kind == TrailingSpeech::Kind::cut) end = std::max(end, detected.cutSample);
        if (end >= n - frame) return chunk.samples;
    } else {
        if (detected.kind == TrailingSpeech::Kind::noSpeech) return std::nullopt;
        if (detected.kind == TrailingSpeech::Kind::keepAll) return chunk.samples;
        end = detected.cutSample;
    }
    sessionDebugLog([&] {
        return "trimmed stop flush session=" + sessionID.uuidString() + " from=" + fixedDecimals(chunk.chunk.duration, 3) +
               "s to=" + fixedDecimals(double(end) / r, 3) + "s";
    });
    return std::vector<float>(chunk.samples.begin(), chunk.samples.begin() + end);
}

asio::awaitable<void> TranscriptionSessionCoordinator::transcribeFastChunk(PendingRealtimeChunk chunk,
                                                                           quill::UUID sessionID) {
    using Settings = std::tuple<ResolvedTranscriptionTarget, std::optional<std::string>, std::vector<CustomVocabularyEntry>>;
    auto read = [this, sessionID]() {
        auto settings = [](FastChunkRuntime& fast) {
            return Settings{fast.target, fast.languageCode, fast.customVocabulary};
        };
        return withFastChunkRuntime(sessionID, settings);
    };
    auto settings = co_await isolated(read);
    if (!settings) co_return;
    const auto id = chunk.chunk.id;
    auto silence = [this, sessionID, id](std::string reason) {
        return [this, sessionID, id, reason] { recordFastChunkSilence(reason, id, sessionID); };
    };
    auto prepared = prepareFastChunkSamples(chunk, sessionID);
    if (!prepared) {
        auto step = silence("stop flush has no speech energy");
        co_await isolated(step);
        co_return;
    }
    const auto evidence = preparedChunkVadEvidence(chunk, std::int64_t(prepared->size()));
    const double duration = preparedSeconds(prepared->size(), chunk.chunk.sampleRate);
    if (duration < kMinimumPreparedSeconds) {
        auto step = silence("prepared chunk is shorter than " + fixedDecimals(kMinimumPreparedSeconds, 3) + "s");
        co_await isolated(step);
        co_return;
    }
    auto& [target, languageCode, vocabulary] = *settings;
    const auto started = clock_->now();
    auto [transcript, error] = co_await transcribeChunk(dependencies_.transcribeSamples, id, *prepared,
                                                        chunk.chunk.sampleRate, target, languageCode, vocabulary);
    std::string text;
    if (transcript) {
        const auto language = transcript->languageCode ? transcript->languageCode : languageCode;
        text = cleanChunkTranscriptText(transcript->text, language);
        if (!trimmed(text).empty()) {
            auto record = [this, sessionID, &chunk, &text, &language, &transcript]() {
                auto store = [&](FastChunkRuntime& fast) {
                    auto entry = makeRecord(chunk, text, language);
                    const auto words = entry.wordCount;
                    insertChunkTranscriptRecordInOrder(std::move(entry), fast.chunkTranscriptRecords);
                    fast.chunkOutcomes[chunk.chunk.id] = FastChunkTranscriptionOutcome::transcribed();
                    if (auto trace = fast.chunkTraces.find(chunk.chunk.id); trace != fast.chunkTraces.end()) {
                        trace->second.outcome = "transcribed";
                        trace->second.wordCount = words;
                    }
                    if (!fast.detectedLanguageCode) fast.detectedLanguageCode = transcript->languageCode;
                };
                return withFastChunkRuntime(sessionID, store);
            };
            const bool stored = co_await isolated(record);
            if (stored) {
                sessionDebugLog([&] {
                    return "fast chunk transcribed session=" + sessionID.uuidString() + " id=" + id.uuidString() +
                           " duration=" + fixedDecimals(duration, 3) + "s text=\"" + loggedText(text) + "\"";
                });
            }
        }
    }
    if ((transcript && trimmed(text).empty()) || (error && isEmptyTranscriptError(error))) {
        co_await handleEmptyFastChunkTranscript(*prepared, chunk, evidence, target, sessionID);
    } else if (error) {
        const auto reason = "chunk transcription failed (" + errorText(error) + ")";
        auto fail = [this, sessionID, id, reason] {
            if (recordFastChunkFailure(reason, id, sessionID)) logFastChunkFailure(sessionID, reason);
        };
        co_await isolated(fail);
    }
    const auto elapsedMilliseconds = std::chrono::duration<double, std::milli>(clock_->now() - started).count();
    auto timing = [this, sessionID, id, duration, elapsedMilliseconds] {
        auto store = [&](FastChunkRuntime& fast) {
            auto trace = fast.chunkTraces.find(id);
            if (trace == fast.chunkTraces.end()) return;
            trace->second.transcribedAudioSeconds = std::round(duration * 1000.0) / 1000.0;
            trace->second.transcriptionMilliseconds = std::llround(elapsedMilliseconds);
        };
        withFastChunkRuntime(sessionID, store);
    };
    co_await isolated(timing);
}

asio::awaitable<void> TranscriptionSessionCoordinator::handleEmptyFastChunkTranscript(
    const std::vector<float>& samples, const PendingRealtimeChunk& chunk, const ChunkVadEvidence& evidence,
    const ResolvedTranscriptionTarget& target, const quill::UUID& sessionID) {
    const double rate = chunk.chunk.sampleRate;
    const double duration = preparedSeconds(samples.size(), rate);
    const double speech = voicedDurationSeconds(samples, rate, kAnalysisFrameSeconds);
    const bool retried = target.isLocal() && emptyChunkRetryModelIDs().count(target.localModelID()) > 0;
    const double positive = double(evidence.thresholdPositiveSampleCount) / (rate >= 1 ? rate : 1.0);
    const auto reason = "chunk returned an empty transcript (duration=" + fixedDecimals(duration, 3) +
                        "s speech<=" + fixedDecimals(speech, 3) + "s retried=" + (retried ? "true" : "false") +
                        " vadCoverage=" + std::string(enumName(evidence.coverage)) + " vadPositive~" +
                        fixedDecimals(positive, 3) + "s)";
    const auto outcome = emptyChunkTranscriptOutcome(duration, speech, retried);
    const auto id = chunk.chunk.id;
    auto record = [this, sessionID, id, reason, silent = outcome.isConfirmedSilence()] {
        if (silent) {
            recordFastChunkSilence(reason, id, sessionID);
        } else if (recordFastChunkFailure(reason, id, sessionID)) {
            logFastChunkFailure(sessionID, reason);
        }
    };
    co_await isolated(record);
}

} // namespace quillmere
