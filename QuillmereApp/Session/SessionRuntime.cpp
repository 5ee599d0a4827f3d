#include "QuillmereApp/Session/SessionRuntime.hpp"

namespace quillmere {
namespace {

template <typename T>
void cancelAndClear(std::optional<quill::Task<T>>& task) {
    if (task) task->cancel();
    task.reset();
}

template <typename Runtime>
std::optional<SessionRuntime::Dequeued> dequeue(Runtime* runtime) {
    if (!runtime) return std::nullopt;
    if (runtime->pendingChunks.empty()) {
        runtime->chunkProcessorTask.reset(); // the processor that asked ends
        return SessionRuntime::Dequeued{};
    }
    PendingRealtimeChunk first = std::move(runtime->pendingChunks.front());
    runtime->pendingChunks.erase(runtime->pendingChunks.begin());
    return SessionRuntime::Dequeued{std::pair{std::move(first), runtime->pendingChunks.size()}};
}

} // namespace

std::string CaptureRuntime::modeDescription() const {
    const auto* managed = std::get_if<Managed>(&value);
    if (!managed) return "standard";
    std::string out = "managed:";
    out += std::holds_alternative<FastChunkRuntime>(managed->finalization.value) ? "fastChunk" : "finalOnly";
    out += ":";
    if (!managed->preview) {
        out += "none";
    } else if (const auto* streaming = std::get_if<StreamingPreviewRuntime>(&*managed->preview)) {
        out += enumName(streaming->previewStrategy);
    } else {
        out += enumName(RealtimePreviewStrategy::chunkedModelPreview);
    }
    return out;
}

ChunkedPreviewRuntime* SessionRuntime::chunkedPreview() {
    auto* managed = std::get_if<CaptureRuntime::Managed>(&capture.value);
    if (!managed || !managed->preview) return nullptr;
    return std::get_if<ChunkedPreviewRuntime>(&*managed->preview);
}

StreamingPreviewRuntime* SessionRuntime::streamingPreview() {
    auto* managed = std::get_if<CaptureRuntime::Managed>(&capture.value);
    if (!managed || !managed->preview) return nullptr;
    return std::get_if<StreamingPreviewRuntime>(&*managed->preview);
}

FastChunkRuntime* SessionRuntime::fastChunk() {
    auto* managed = std::get_if<CaptureRuntime::Managed>(&capture.value);
    if (!managed) return nullptr;
    return std::get_if<FastChunkRuntime>(&managed->finalization.value);
}

std::optional<std::int64_t> SessionRuntime::incrementDroppedPreviewChunkCount() {
    auto* preview = chunkedPreview();
    if (!preview) return std::nullopt;
    return ++preview->droppedChunkCount;
}

bool SessionRuntime::incrementEmptyTranscriptChunkCount() {
    auto* preview = chunkedPreview();
    if (!preview) return true;
    ++preview->emptyTranscriptChunkCount;
    return false;
}

bool SessionRuntime::incrementTooShortPreparedChunkCount() {
    auto* preview = chunkedPreview();
    if (!preview) return true;
    ++preview->tooShortPreparedChunkCount;
    return false;
}

bool SessionRuntime::clearPreviewChunkProcessorTask() {
    auto* preview = chunkedPreview();
    if (!preview) return true;
    preview->chunkProcessorTask.reset();
    return false;
}

std::optional<SessionRuntime::Dequeued> SessionRuntime::dequeuePendingPreviewChunk() { return dequeue(chunkedPreview()); }

bool SessionRuntime::clearStreamingPreviewStartupTask() {
    auto* streaming = streamingPreview();
    if (!streaming) return true;
    streaming->startupTask.reset();
    return false;
}

bool SessionRuntime::setStreamingPreviewStartupTask(quill::Task<void> task) {
    auto* streaming = streamingPreview();
    if (!streaming) return true;
    streaming->startupTask = std::move(task);
    return false;
}

bool SessionRuntime::setLatestStreamingPreviewText(std::string text) {
    auto* streaming = streamingPreview();
    if (!streaming) return true;
    streaming->latestPreviewText = std::move(text);
    return false;
}

std::optional<std::pair<RealtimePreviewHandler, RealtimePreviewStrategy>>
SessionRuntime::storeStreamingPreviewText(std::string text) {
    auto* streaming = streamingPreview();
    if (!streaming) return std::nullopt;
    streaming->latestPreviewText = std::move(text);
    return std::pair{streaming->onRealtimePreview, streaming->previewStrategy};
}

bool SessionRuntime::clearFastChunkProcessorTask() {
    auto* fast = fastChunk();
    if (!fast) return true;
    fast->chunkProcessorTask.reset();
    return false;
}

std::optional<SessionRuntime::Dequeued> SessionRuntime::dequeuePendingFastChunk() { return dequeue(fastChunk()); }

void SessionRuntime::fallBackToChunkedPreview(std::string modelID, std::optional<std::string> languageCode,
                                              std::vector<CustomVocabularyEntry> customVocabulary,
                                              RealtimePreviewHandler onRealtimePreview) {
    auto* managed = std::get_if<CaptureRuntime::Managed>(&capture.value);
    if (!managed) return;
    ChunkedPreviewRuntime chunked;
    chunked.modelID = std::move(modelID);
    chunked.languageCode = std::move(languageCode);
    chunked.customVocabulary = std::move(customVocabulary);
    chunked.onRealtimePreview = std::move(onRealtimePreview);
    managed->preview = std::move(chunked);
}

void SessionRuntime::cancelAllTasks() {
    cancelAndClear(tasks.recordingMeter);
    if (auto teardown = std::exchange(tasks.eventTeardown, nullptr)) teardown();
    cancelAndClear(tasks.level);
    cancelAndClear(tasks.previewChunks);
    cancelAndClear(tasks.fastChunks);
    if (std::holds_alternative<CaptureRuntime::Standard>(capture.value)) return;
    if (auto* chunked = chunkedPreview()) cancelAndClear(chunked->chunkProcessorTask);
    if (auto* streaming = streamingPreview()) cancelAndClear(streaming->startupTask);
    if (auto* fast = fastChunk()) cancelAndClear(fast->chunkProcessorTask);
}

} // namespace quillmere
