// The end of a session's live preview when its recording stops.
#include "Platform/Concurrency/Cancellation.hpp"
#include "QuillmereApp/Session/TranscriptionSessionCoordinator.hpp"
#include "QuillmereApp/Transcription/ChunkTranscriptMerge.hpp"
#include "QuillmereApp/Transcription/HallucinationCleanup.hpp"

namespace quillmere {

std::string TranscriptionSessionCoordinator::cleanStreamingPreviewText(std::string_view text) {
    const auto cleaned = HallucinationCleanup::clean(text, std::nullopt);
    const auto first = cleaned.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    return cleaned.substr(first, cleaned.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

asio::awaitable<void> TranscriptionSessionCoordinator::sendFinalStreamingText(quill::UUID sessionID,
                                                                              StreamingPreviewRuntime preview,
                                                                              bool storeBack) {
    auto finalText = preview.latestPreviewText;
    bool answered = false;
    std::exception_ptr error;
    try {
        auto cleaned = cleanStreamingPreviewText(co_await dependencies_.finishRealtimePreviewSession());
        if (!cleaned.empty()) {
            finalText = std::move(cleaned);
            answered = true;
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        std::string description;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            description = e.what();
        } catch (...) {
            description = "unknown error";
        }
        sessionDebugLog([&] {
            return "streaming preview flush failed session=" + sessionID.uuidString() + " error=" + description;
        });
    }
    auto finalizing = [this, sessionID, finalText, store = storeBack && answered] {
        auto* runtime = findRuntime(sessionID);
        if (!runtime) return false;
        if (store) runtime->setLatestStreamingPreviewText(finalText);
        return runtime->phase == RuntimePhase::finalizing;
    };
    const bool send = co_await isolated(finalizing);
    if (send && preview.onRealtimePreview) {
        co_await preview.onRealtimePreview(
            RealtimePreviewUpdate::make(finalText, "", {}, RealtimePreviewPhase::finalizing, preview.previewStrategy));
    }
}

asio::awaitable<void> TranscriptionSessionCoordinator::finishRealtimePreview(
    quill::UUID sessionID, std::vector<RealtimeAudioChunk> flushedChunks) {
    // The start and the finish of one preview never overlap.
    auto startupTask = [this, sessionID]() -> std::optional<quill::Task<void>> {
        auto* runtime = findRuntime(sessionID);
        auto* streaming = runtime ? runtime->streamingPreview() : nullptr;
        return streaming ? streaming->startupTask : std::nullopt;
    };
    if (auto startup = co_await isolated(startupTask)) {
        co_await startup->completion();
        auto clear = [this, sessionID] {
            if (auto* runtime = findRuntime(sessionID)) runtime->clearStreamingPreviewStartupTask();
        };
        co_await isolated(clear);
    }
    for (auto& chunk : flushedChunks) co_await enqueuePreviewChunk(std::move(chunk), sessionID);

    auto hasChunked = [this, sessionID] {
        auto* runtime = findRuntime(sessionID);
        return runtime && runtime->chunkedPreview();
    };
    if (co_await isolated(hasChunked)) {
        co_await waitForPreviewChunkProcessing(sessionID);
        using Records = std::pair<std::vector<RealtimeChunkTranscriptRecord>, RealtimePreviewHandler>;
        auto records = [this, sessionID]() -> std::optional<Records> {
            auto* runtime = findRuntime(sessionID);
            auto* chunked = runtime ? runtime->chunkedPreview() : nullptr;
            if (!chunked) return std::nullopt;
            return Records{chunked->chunkTranscriptRecords, chunked->onRealtimePreview};
        };
        auto found = co_await isolated(records);
        if (found && found->second) {
            const auto summary = mergeRealtimeChunkTranscripts(found->first);
            std::vector<std::string> chunkTexts;
            for (const auto& used : summary.usedRecords) chunkTexts.push_back(used.text);
            co_await found->second(RealtimePreviewUpdate::make(summary.text, "", chunkTexts,
                                                               RealtimePreviewPhase::finalizing,
                                                               RealtimePreviewStrategy::chunkedModelPreview));
        }
    }
    auto streamingCopy = [this, sessionID]() -> std::optional<StreamingPreviewRuntime> {
        auto* runtime = findRuntime(sessionID);
        auto* streaming = runtime ? runtime->streamingPreview() : nullptr;
        return streaming ? std::optional<StreamingPreviewRuntime>(*streaming) : std::nullopt;
    };
    if (auto streaming = co_await isolated(streamingCopy)) co_await sendFinalStreamingText(sessionID, *streaming, true);
    co_await releaseStreamingPreview(sessionID);
}

asio::awaitable<void> TranscriptionSessionCoordinator::finishStreamingPreview(quill::UUID sessionID,
                                                                              StreamingPreviewRuntime preview) {
    if (preview.startupTask) co_await preview.startupTask->completion();
    co_await sendFinalStreamingText(sessionID, preview, false);
    co_await releaseStreamingPreview(sessionID);
}

} // namespace quillmere
