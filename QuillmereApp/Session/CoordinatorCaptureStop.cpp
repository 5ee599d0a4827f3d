// The stop of a managed capture at the start of its finalization, and the cut of a spoken stop phrase.
#include <system_error>

#include "Platform/Concurrency/Cancellation.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/AudioFileUtilities.hpp"
#include "QuillmereApp/Session/CoordinatorSupport.hpp"
#include "QuillmereApp/Session/TranscriptionSessionCoordinator.hpp"

namespace quillmere {
namespace {

using coordinator::describe;
using coordinator::fixedDecimals;

constexpr double kMinimumRecoveredSeconds = 0.12;
constexpr const char* kDisconnected = "Audio input device was disconnected.";

// Failures after which capture has closed the session file with the audio it took before.
bool closesSessionFile(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return e.kind() == AppError::Kind::recordingOverrun ||
               (e.kind() == AppError::Kind::recordingFailed && e.message() == kDisconnected);
    } catch (...) {
        return false;
    }
}

} // namespace

asio::awaitable<RecordingCaptureStopResult> TranscriptionSessionCoordinator::stopManagedCaptureForFinalization(
    ManagedFinalizationInputs inputs) {
    const auto sessionID = inputs.sessionID;
    RecordingCaptureStopResult stop;
    std::exception_ptr stopError;
    try {
        stop = co_await dependencies_.stopManagedCapture();
    } catch (...) {
        stopError = std::current_exception();
    }
    // Without a reported moment the cut is measured to here, so it does not grow while finalization runs.
    const auto returnedAt = clock_->wallNow();
    if (stopError) {
        auto recovered = co_await recoverFailedCaptureStop(stopError, sessionID);
        if (!recovered) {
            if (auto* runtime = findRuntime(sessionID)) runtime->cancelAllTasks();
            co_await resetRealtimePreviewIfHeldOnActor(sessionID);
            co_await dependencies_.endRecordingSoundSession(inputs.recordingSoundSession);
            std::rethrow_exception(stopError);
        }
        stop = std::move(*recovered);
    }
    co_await drainCaptureTasks(sessionID);
    releaseCaptureIfHeldOnActor(sessionID);
    co_await dependencies_.endRecordingSoundSession(inputs.recordingSoundSession);
    if (inputs.tailTrim) applyTailTrim(stop, *inputs.tailTrim, stop.captureStoppedAt.value_or(returnedAt), sessionID);
    co_return stop;
}

asio::awaitable<std::optional<RecordingCaptureStopResult>> TranscriptionSessionCoordinator::recoverFailedCaptureStop(
    std::exception_ptr error, quill::UUID sessionID) {
    if (!closesSessionFile(error)) co_return std::nullopt;
    const auto url = co_await dependencies_.sessionAudioURL(sessionID);
    double seconds = 0;
    try {
        seconds = audioFileDurationSeconds(url, "Realtime final audio");
    } catch (...) {
        co_return std::nullopt;
    }
    if (!(seconds >= kMinimumRecoveredSeconds)) co_return std::nullopt;
    const auto description = describe(error);
    // The chunks stop short of the failure: only a pass over the whole file gives the text.
    recordFastChunkFailure("capture stopped: " + description, std::nullopt, sessionID);
    sessionDebugLog([&] {
        return "managed capture stop failed; finishing from the session audio session=" + sessionID.uuidString() +
               " seconds=" + fixedDecimals(seconds, 3) + " error=" + description;
    });
    RecordingCaptureStopResult stop;
    stop.fullSessionAudioURL = url;
    stop.fullSessionDurationSeconds = seconds;
    co_return stop;
}

asio::awaitable<void> TranscriptionSessionCoordinator::drainCaptureTasks(quill::UUID sessionID) {
    auto* runtime = findRuntime(sessionID);
    if (!runtime) co_return;
    if (auto teardown = std::exchange(runtime->tasks.eventTeardown, nullptr)) teardown();
    std::vector<quill::Task<void>> pumps;
    for (auto* task : {&runtime->tasks.level, &runtime->tasks.previewChunks, &runtime->tasks.fastChunks})
        if (*task) pumps.push_back(**task);
    for (const auto& pump : pumps) co_await pump.completion();
    if (auto* live = findRuntime(sessionID)) {
        live->tasks.level.reset();
        live->tasks.previewChunks.reset();
        live->tasks.fastChunks.reset();
    }
}

void TranscriptionSessionCoordinator::applyTailTrim(RecordingCaptureStopResult& stop, const RecordingTailTrim& trim,
                                                    quill::Clock::WallTime stoppedAt, const quill::UUID& sessionID) {
    const double seconds = trim.secondsToTrim(stoppedAt);
    stop.previewFlushedChunks = trimChunkTails(std::move(stop.previewFlushedChunks), seconds);
    stop.fastChunkFlushedChunks = trimChunkTails(std::move(stop.fastChunkFlushedChunks), seconds);
    if (!stop.fullSessionAudioURL) return;
    try {
        trimAudioFileTail(*stop.fullSessionAudioURL, seconds);
        sessionDebugLog([&] {
            return "tail trim session=" + sessionID.uuidString() + " seconds=" + fixedDecimals(seconds, 2);
        });
    } catch (...) {
        auto error = std::current_exception();
        sessionDebugLog([&] {
            return "tail trim failed session=" + sessionID.uuidString() + " error=" + describe(error);
        });
    }
}

} // namespace quillmere
