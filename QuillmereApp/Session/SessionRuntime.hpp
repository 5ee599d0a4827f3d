#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/App/AppDebugLog.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Session/FastChunkRuntime.hpp"
#include "QuillmereApp/Session/SessionCommands.hpp"

namespace quillmere {

using RealtimePreviewHandler = std::function<asio::awaitable<void>(RealtimePreviewUpdate)>;

struct ChunkedPreviewRuntime {
    std::string modelID;
    std::optional<std::string> languageCode;
    std::vector<CustomVocabularyEntry> customVocabulary;
    RealtimePreviewHandler onRealtimePreview;
    std::vector<PendingRealtimeChunk> pendingChunks;
    std::set<quill::UUID> seenChunkIDs;
    std::optional<quill::Task<void>> chunkProcessorTask;
    std::vector<RealtimeChunkTranscriptRecord> chunkTranscriptRecords;
    std::optional<std::string> detectedLanguageCode;
    std::int64_t droppedChunkCount = 0;
    std::int64_t hardMaxChunkCount = 0;
    std::int64_t degradedBoundaryChunkCount = 0;
    std::int64_t emptyTranscriptChunkCount = 0;
    std::int64_t tooShortPreparedChunkCount = 0;
};

struct StreamingPreviewRuntime {
    std::string modelID;
    std::optional<std::string> languageCode;
    RealtimePreviewStrategy previewStrategy = RealtimePreviewStrategy::brookStreamingEnglishPreview;
    std::vector<CustomVocabularyEntry> customVocabulary;
    RealtimePreviewHandler onRealtimePreview;
    std::string latestPreviewText;
    std::optional<quill::Task<void>> startupTask;
};

using PreviewRuntime = std::variant<ChunkedPreviewRuntime, StreamingPreviewRuntime>;

struct ManagedFinalization {
    struct FinalOnly {};
    std::variant<FastChunkRuntime, FinalOnly> value = FinalOnly{};
};

struct CaptureRuntime {
    struct Standard {
        std::filesystem::path url;
    };
    struct Managed {
        ManagedFinalization finalization;
        std::optional<PreviewRuntime> preview;
    };
    std::variant<Standard, Managed> value;

    // "standard", or "managed:<finalization>:<preview>" for debug lines.
    std::string modeDescription() const;
};

struct CaptureTaskHandles {
    std::optional<quill::Task<void>> recordingMeter;
    std::optional<quill::Task<void>> level;
    std::optional<quill::Task<void>> previewChunks;
    std::optional<quill::Task<void>> fastChunks;
    std::function<void()> eventTeardown;
};

enum class RuntimePhase { recording, finalizing };

// What the coordinator keeps about one live session. Sub-record operations answer "missing" (absent,
// or true for the flag results) when the capture is standard or the addressed runtime is not there,
// and then change nothing.
struct SessionRuntime {
    quill::UUID sessionID;
    RuntimePhase phase = RuntimePhase::recording;
    std::optional<SessionStartRequest> workflowStartRequest;
    CaptureRuntime capture;
    std::optional<RecordingSoundSessionState> recordingSoundSession;
    std::optional<quill::Task<std::optional<RecordingSoundSessionState>>> recordingSoundSessionTask;
    CaptureTaskHandles tasks;

    // A removed pending chunk with the number left; present but empty when the queue was empty.
    using Dequeued = std::optional<std::pair<PendingRealtimeChunk, std::size_t>>;

    std::optional<std::int64_t> incrementDroppedPreviewChunkCount();
    bool incrementEmptyTranscriptChunkCount();
    bool incrementTooShortPreparedChunkCount();
    bool clearPreviewChunkProcessorTask();
    std::optional<Dequeued> dequeuePendingPreviewChunk();
    bool clearStreamingPreviewStartupTask();
    bool setStreamingPreviewStartupTask(quill::Task<void> task);
    bool setLatestStreamingPreviewText(std::string text);
    std::optional<std::pair<RealtimePreviewHandler, RealtimePreviewStrategy>> storeStreamingPreviewText(std::string text);
    bool clearFastChunkProcessorTask();
    std::optional<Dequeued> dequeuePendingFastChunk();
    // A managed capture's preview becomes a fresh chunked preview; a standard capture stays as it is.
    void fallBackToChunkedPreview(std::string modelID, std::optional<std::string> languageCode,
                                  std::vector<CustomVocabularyEntry> customVocabulary,
                                  RealtimePreviewHandler onRealtimePreview);

    // The change's result, or none when the sub-record is missing.
    template <typename F>
    auto mutateChunkedPreviewRuntime(F&& change) -> std::optional<std::invoke_result_t<F&, ChunkedPreviewRuntime&>> {
        if (auto* preview = chunkedPreview()) return change(*preview);
        return std::nullopt;
    }
    template <typename F>
    auto mutateFastChunkRuntime(F&& change) -> std::optional<std::invoke_result_t<F&, FastChunkRuntime&>> {
        if (auto* fast = fastChunk()) return change(*fast);
        return std::nullopt;
    }

    // Cancels and clears every task handle of the capture; the sound-session task is left alone.
    void cancelAllTasks();

    ChunkedPreviewRuntime* chunkedPreview();
    StreamingPreviewRuntime* streamingPreview();
    FastChunkRuntime* fastChunk();
};

// One debug line of the coordinator; the message is built only when debug logging of "session" is on.
template <typename MessageFn>
void sessionDebugLog(MessageFn&& message) {
    AppDebugLog::session().debug(std::forward<MessageFn>(message));
}

} // namespace quillmere
