// The end of a managed recording: the text from the chunks transcribed while recording or from one pass
// over the whole session audio, then the pipeline and delivery.
#include <numeric>

#include "Platform/Concurrency/Cancellation.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/AudioFileUtilities.hpp"
#include "QuillmereApp/Session/CoordinatorSupport.hpp"
#include "QuillmereApp/Session/TranscriptionSessionCoordinator.hpp"
#include "QuillmereApp/Transcription/ChunkTranscriptMerge.hpp"
#include "QuillmereApp/Transcription/TranscriptWords.hpp"

namespace quillmere {
namespace {

using coordinator::describe;
using coordinator::fixedDecimals;
using coordinator::StageTimer;

constexpr double kMinimumFinalAudioSeconds = 0.12;
constexpr std::int64_t kVerifiedWordLimit = 10;
constexpr double kVerifiedSessionSeconds = 15.0;
constexpr double kTraceSampleRate = 16000;

std::string sessionText(const quill::UUID& sessionID) { return " session=" + sessionID.uuidString(); }

} // namespace

asio::awaitable<TranscriptionSessionResult> TranscriptionSessionCoordinator::finishManagedRecording(
    SessionStartRequest request, std::optional<RecordingTailTrim> tailTrim,
    std::optional<RecordingSoundSessionState> soundSession, StageCallback onStage, bool fastChunk) {
    ManagedFinalizationInputs inputs;
    inputs.sessionID = request.sessionID;
    inputs.target = request.target;
    inputs.languageCode = request.languageCode;
    inputs.customVocabulary = request.customVocabulary;
    inputs.profile = request.pipelineProfile;
    inputs.smartPunctuationEnabled = request.deliveryPlan.smartPunctuationEnabled;
    inputs.storeAudioHistoryEnabled = request.storeAudioHistoryEnabled;
    inputs.outputMode = request.deliveryPlan.outputMode;
    inputs.insertTargetPreference = request.deliveryPlan.insertTargetPreference;
    inputs.recordingSoundSession = std::move(soundSession);
    inputs.tailTrim = tailTrim;
    inputs.onStage = std::move(onStage);
    ManagedStrategy strategy = [this, inputs, fastChunk]() {
        return fastChunk ? finalizeFastChunkCapture(inputs) : finalizeFinalOnlyCapture(inputs);
    };
    std::exception_ptr error;
    std::optional<TranscriptionSessionResult> result;
    try {
        result = co_await runManagedFinalization(inputs, fastChunk ? "fast chunk" : "final-only", strategy);
    } catch (...) {
        error = std::current_exception();
    }
    discardRuntimeOnActor(request.sessionID);
    if (error) std::rethrow_exception(error);
    co_return std::move(*result);
}

asio::awaitable<TranscriptionSessionResult> TranscriptionSessionCoordinator::runManagedFinalization(
    ManagedFinalizationInputs inputs, std::string mode, ManagedStrategy strategy) {
    const auto sessionID = inputs.sessionID;
    StageTimer timer(*clock_);
    auto category = TranscriptionFailureCategory::transcribing;
    std::optional<ManagedTranscription> transcription;
    std::optional<ProcessedTextResult> processed;
    std::string status;
    std::exception_ptr error;
    try {
        co_await inputs.onStage(TranscriptionStage::transcribing);
        transcription = co_await timer.run(TranscriptionStage::transcribing, strategy);
        sessionDebugLog([&] {
            const auto path = transcription->finalPath ? std::string(enumName(*transcription->finalPath)) : "unknown";
            return "managed " + mode + " final path=" + path + " timeToText=" +
                   fixedDecimals(timer.seconds(TranscriptionStage::transcribing).value_or(0), 3) + "s" +
                   sessionText(sessionID);
        });
        category = TranscriptionFailureCategory::postProcessing;
        co_await inputs.onStage(TranscriptionStage::postProcessing);
        auto pipeline = [&]() -> asio::awaitable<ProcessedTextResult> {
            PipelineContext context{sessionID, transcription->modelID, clock_->wallNow()};
            co_return co_await dependencies_.runPipeline(transcription->text, inputs.profile, context);
        };
        processed = co_await timer.run(TranscriptionStage::postProcessing, pipeline);
        category = TranscriptionFailureCategory::delivering;
        co_await inputs.onStage(TranscriptionStage::delivering);
        auto deliver = [&]() -> asio::awaitable<std::string> {
            co_return co_await dependencies_.deliver(sessionID, processed->text, inputs.outputMode,
                                                     inputs.insertTargetPreference, transcription->languageCode,
                                                     inputs.smartPunctuationEnabled);
        };
        status = co_await timer.run(TranscriptionStage::delivering, deliver);
        co_await dependencies_.cleanupArtifacts(sessionID);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        auto categorized = categorizedTranscriptionError(error, category);
        sessionDebugLog([&] {
            return "managed " + mode + " finalize failed" + sessionText(sessionID) + " category=" +
                   std::string(enumName(category)) + " error=" + describe(error);
        });
        co_await dependencies_.cleanupArtifacts(sessionID);
        // A failed session keeps no audio.
        co_await dependencies_.deleteSessionAudio(sessionID);
        throw categorized;
    }
    const TranscriptionResult transcript{transcription->backendID,
                                         Transcript{transcription->text, transcription->languageCode, {}}};
    auto result = coordinator::makeResult(sessionID, InputType::recording, inputs.target, transcript,
                                          transcription->languageCode, std::move(*processed), std::move(status),
                                          timer.completed(), clock_->wallNow());
    result.modelID = transcription->modelID;
    result.audioFile = transcription->audioFile;
    result.finalPath = transcription->finalPath;
    result.recordingTrace = transcription->finalizedRecordingTrace();
    co_return result;
}

// MARK: strategies

asio::awaitable<ManagedTranscription> TranscriptionSessionCoordinator::finalizeFinalOnlyCapture(
    ManagedFinalizationInputs inputs) {
    const auto stop = co_await stopManagedCaptureForFinalization(inputs);
    co_await finishRealtimePreview(inputs.sessionID, stop.previewFlushedChunks);
    if (!stop.fullSessionAudioURL)
        throw AppError::recordingFailed("Recording did not produce a session audio file.");
    auto transcription = co_await transcribeFullSession(*stop.fullSessionAudioURL, inputs, std::nullopt);
    transcription.finalPath = FinalTranscriptPath::finalOnly;
    co_return transcription;
}

asio::awaitable<ManagedTranscription> TranscriptionSessionCoordinator::finalizeFastChunkCapture(
    ManagedFinalizationInputs inputs) {
    const auto sessionID = inputs.sessionID;
    const auto stop = co_await stopManagedCaptureForFinalization(inputs);
    auto* runtime = findRuntime(sessionID);
    if (runtime && runtime->chunkedPreview()) {
        co_await finishRealtimePreview(sessionID, stop.previewFlushedChunks);
    } else if (auto* streaming = runtime ? runtime->streamingPreview() : nullptr) {
        // The text does not wait for the preview's last words.
        std::weak_ptr<TranscriptionSessionCoordinator> weak = weak_from_this();
        auto finish = [weak, sessionID, preview = *streaming]() -> asio::awaitable<void> {
            if (auto self = weak.lock()) co_await self->finishStreamingPreview(sessionID, preview);
        };
        quill::spawn(finish);
    }
    auto transcription = co_await resolveFastChunkTranscript(stop, inputs);
    transcription.recordingTrace = makeFastChunkRecordingTrace(sessionID, stop);
    co_return transcription;
}

asio::awaitable<ManagedTranscription> TranscriptionSessionCoordinator::resolveFastChunkTranscript(
    RecordingCaptureStopResult stop, ManagedFinalizationInputs inputs) {
    const auto sessionID = inputs.sessionID;
    bool fullPassFailed = false;
    auto* runtime = findRuntime(sessionID);
    const auto* fast = runtime ? runtime->fastChunk() : nullptr;
    std::optional<FinalTranscriptPath> optionalPass;
    if (fast && qualifiesForShortFullPass(fast->target, stop.fullSessionDurationSeconds,
                                          stop.fullSessionAudioURL.has_value())) {
        optionalPass = FinalTranscriptPath::shortFullPass;
    } else if (fast && isStopFlushOnlyCapture(*fast, stop)) {
        optionalPass = FinalTranscriptPath::stopOnly;
    }
    if (optionalPass) {
        auto pass = co_await tryFullSessionPass(*stop.fullSessionAudioURL, inputs);
        if (pass) {
            pass->finalPath = optionalPass;
            co_return std::move(*pass);
        }
        fullPassFailed = true;
    }
    if (!stop.fastChunkDroppedSpans.empty()) {
        const double speech =
            std::accumulate(stop.fastChunkDroppedSpans.begin(), stop.fastChunkDroppedSpans.end(), 0.0,
                            [](double sum, const FastChunkDroppedSpan& span) { return sum + span.possibleSpeechSeconds; });
        const auto note = "capture dropped " + std::to_string(stop.fastChunkDroppedSpans.size()) + " span(s) with " +
                          fixedDecimals(speech, 3) + "s of speech-level audio";
        if (recordFastChunkFailure(note, std::nullopt, sessionID))
            sessionDebugLog([&] { return "fast chunk failure" + sessionText(sessionID) + " reason=" + note; });
    }
    auto drained = co_await drainStopFlushedFastChunks(stop.fastChunkFlushedChunks, sessionID);
    co_return co_await completeFastChunkTranscript(std::move(drained), std::move(stop), fullPassFailed, inputs);
}

asio::awaitable<FastChunkRuntime> TranscriptionSessionCoordinator::drainStopFlushedFastChunks(
    std::vector<RealtimeAudioChunk> chunks, quill::UUID sessionID) {
    for (auto& chunk : chunks) co_await enqueueFastChunk(std::move(chunk), sessionID);
    co_await waitForFastChunkProcessing(sessionID);
    co_await quill::checkCancellation();
    auto* runtime = findRuntime(sessionID);
    if (!runtime || !runtime->fastChunk())
        throw AppError::recordingFailed("The fast transcribe recording session is no longer active");
    co_return *runtime->fastChunk();
}

asio::awaitable<ManagedTranscription> TranscriptionSessionCoordinator::completeFastChunkTranscript(
    FastChunkRuntime runtime, RecordingCaptureStopResult stop, bool fullPassFailed, ManagedFinalizationInputs inputs) {
    const auto summary = mergeRealtimeChunkTranscripts(runtime.chunkTranscriptRecords);
    const auto& audio = stop.fullSessionAudioURL;
    if (fastChunksNeedFullSessionFallback(runtime, summary.text)) {
        if (!audio)
            throw AppError::recordingFailed(
                "Fast Transcribe fallback requires full-session audio, but none was captured.");
        auto transcription = co_await transcribeFullSession(*audio, inputs, runtime.detectedLanguageCode);
        transcription.finalPath = FinalTranscriptPath::fallback;
        co_return transcription;
    }
    const auto duration = stop.fullSessionDurationSeconds;
    const bool verify = !fullPassFailed && runtime.target.isLocal() && audio &&
                        transcriptWordCount(summary.text) <= kVerifiedWordLimit &&
                        (!duration || *duration <= kVerifiedSessionSeconds);
    const auto backendID = co_await resolveBackendID(runtime.target);
    const auto merged = makeMergedChunksCandidate(summary, runtime, backendID);
    if (verify) {
        auto verified = co_await verifyAgainstFullSession(merged, *audio, runtime.detectedLanguageCode, inputs);
        if (verified) co_return std::move(*verified);
    }
    std::optional<SessionAudioFile> audioFile;
    if (audio) audioFile = co_await keepOrDeleteSessionAudio(*audio, inputs.sessionID, inputs.storeAudioHistoryEnabled);
    co_return ManagedTranscription::from(merged, std::move(audioFile), FinalTranscriptPath::merged);
}

// MARK: full-session passes

asio::awaitable<RealtimeFinalTranscriptCandidate> TranscriptionSessionCoordinator::transcribeFinalAudio(
    std::filesystem::path file, ManagedFinalizationInputs inputs, std::optional<std::string> languageOverride) {
    const double seconds = audioFileDurationSeconds(file, "Realtime final audio");
    if (!(seconds >= kMinimumFinalAudioSeconds))
        throw AppError::transcriptionFailed("Realtime final audio is too short to transcribe. Try speaking a bit longer.");
    co_await dependencies_.trackArtifact(file, inputs.sessionID);
    // The request carries the requested language; a detected chunk language only labels the result.
    FileTranscriptionRequest request{file, inputs.target, inputs.languageCode, inputs.customVocabulary};
    const auto [backendID, transcript] = co_await dependencies_.transcribe(std::move(request));
    auto languageCode = transcript.languageCode ? transcript.languageCode
                        : languageOverride      ? languageOverride
                                                : inputs.languageCode;
    auto text = cleanChunkTranscriptText(transcript.text, languageCode);
    if (text.empty()) throw AppError::transcriptionFailed("Realtime final transcription returned an empty transcript.");
    RealtimeFinalTranscriptCandidate candidate;
    candidate.source = RealtimeTranscriptSource::fullSession;
    candidate.backendID = backendID;
    candidate.languageCode = std::move(languageCode);
    candidate.modelID = inputs.target.modelKey();
    candidate.adjacentDuplicateWordCount = adjacentDuplicateWordCount(text);
    candidate.wordCount = transcriptWordCount(text);
    candidate.text = std::move(text);
    co_return candidate;
}

asio::awaitable<ManagedTranscription> TranscriptionSessionCoordinator::transcribeFullSession(
    std::filesystem::path file, ManagedFinalizationInputs inputs, std::optional<std::string> languageOverride) {
    const auto candidate = co_await transcribeFinalAudio(file, inputs, std::move(languageOverride));
    auto audioFile = co_await keepOrDeleteSessionAudio(file, inputs.sessionID, inputs.storeAudioHistoryEnabled);
    co_return ManagedTranscription::from(candidate, std::move(audioFile), std::nullopt);
}

asio::awaitable<std::optional<TranscriptionSessionCoordinator::KeptPass>>
TranscriptionSessionCoordinator::optionalFullSessionPass(std::filesystem::path file, ManagedFinalizationInputs inputs,
                                                         std::optional<std::string> languageOverride,
                                                         std::string failureLine) {
    std::exception_ptr error;
    try {
        auto candidate = co_await transcribeFinalAudio(file, inputs, std::move(languageOverride));
        auto audioFile = co_await keepOrDeleteSessionAudio(file, inputs.sessionID, inputs.storeAudioHistoryEnabled);
        co_return KeptPass{std::move(candidate), std::move(audioFile)};
    } catch (const quill::CancellationError&) {
        throw;
    } catch (...) {
        error = std::current_exception();
    }
    sessionDebugLog([&] { return failureLine + sessionText(inputs.sessionID) + " error=" + describe(error); });
    co_return std::nullopt;
}

asio::awaitable<std::optional<ManagedTranscription>> TranscriptionSessionCoordinator::tryFullSessionPass(
    std::filesystem::path file, ManagedFinalizationInputs inputs) {
    auto pass = co_await optionalFullSessionPass(
        file, inputs, std::nullopt, "short fast-chunk full-session transcription failed; falling back to stop-flushed chunk");
    if (!pass) co_return std::nullopt;
    co_return ManagedTranscription::from(pass->first, std::move(pass->second), std::nullopt);
}

asio::awaitable<std::optional<ManagedTranscription>> TranscriptionSessionCoordinator::verifyAgainstFullSession(
    RealtimeFinalTranscriptCandidate merged, std::filesystem::path file, std::optional<std::string> languageOverride,
    ManagedFinalizationInputs inputs) {
    auto pass = co_await optionalFullSessionPass(file, inputs, std::move(languageOverride),
                                                 "fast chunk full-session verification failed");
    if (!pass) co_return std::nullopt;
    const auto& full = pass->first;
    auto& audioFile = pass->second;
    const auto selection = selectFinalTranscript(merged, full, inputs.languageCode);
    if (selection.mergedScore && selection.fullSessionScore) {
        sessionDebugLog([&] {
            return "quality scores merged=" + std::to_string(*selection.mergedScore) +
                   " full=" + std::to_string(*selection.fullSessionScore) +
                   " mergedWords=" + std::to_string(merged.wordCount) + " fullWords=" + std::to_string(full.wordCount) +
                   " dropped=0 hardMax=0 degraded=" + (merged.containsDegradedBoundaryChunk ? "1" : "0");
        });
    }
    const auto path = selection.candidate.source == RealtimeTranscriptSource::fullSession
                          ? FinalTranscriptPath::verifyFullSession
                          : FinalTranscriptPath::verifyMerged;
    co_return ManagedTranscription::from(selection.candidate, std::move(audioFile), path);
}

asio::awaitable<std::optional<SessionAudioFile>> TranscriptionSessionCoordinator::keepOrDeleteSessionAudio(
    std::filesystem::path url, quill::UUID sessionID, bool keep) {
    if (!keep) co_return co_await persistOrDeleteSessionAudio(url, sessionID, false);
    std::exception_ptr error;
    try {
        co_return co_await persistOrDeleteSessionAudio(url, sessionID, true);
    } catch (const quill::CancellationError&) {
        throw;
    } catch (...) {
        error = std::current_exception();
    }
    // Keeping the audio never costs the session its text.
    sessionDebugLog([&] {
        return "session audio persist failed" + sessionText(sessionID) + " error=" + describe(error);
    });
    co_await persistOrDeleteSessionAudio(url, sessionID, false);
    co_return std::nullopt;
}

// MARK: back end and trace

asio::awaitable<std::string> TranscriptionSessionCoordinator::resolveBackendID(ResolvedTranscriptionTarget target) {
    if (const auto remote = target.remoteTarget()) {
        switch (remote->provider) {
        case RemoteTranscriptionProvider::openAI: co_return "remote.openai";
        case RemoteTranscriptionProvider::openRouter: co_return "remote.openrouter";
        case RemoteTranscriptionProvider::gemini: co_return "remote.gemini";
        }
    }
    co_return co_await dependencies_.backendID(target.localModelID());
}

std::optional<RecordingTrace> TranscriptionSessionCoordinator::makeFastChunkRecordingTrace(
    const quill::UUID& sessionID, const RecordingCaptureStopResult& stop) {
    auto* runtime = findRuntime(sessionID);
    const auto* fast = runtime ? runtime->fastChunk() : nullptr;
    if (!fast) return std::nullopt;
    auto traces = fast->chunkTraces;
    for (const auto& chunk : stop.fastChunkFlushedChunks) {
        if (traces.contains(chunk.id)) continue;
        auto entry = RecordingTrace::Chunk::make(chunk, std::nullopt);
        entry.outcome = "notQueued";
        entry.note = "Transcribed by the full-session pass";
        traces.emplace(chunk.id, std::move(entry));
    }
    std::vector<RecordingTrace::Chunk> entries;
    for (auto& [id, entry] : traces) entries.push_back(std::move(entry));
    return RecordingTrace::make(std::move(entries), fast->speechSettings, stop, kTraceSampleRate);
}

} // namespace quillmere
