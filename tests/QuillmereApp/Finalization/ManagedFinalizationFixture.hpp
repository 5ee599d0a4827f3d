#pragma once
// A managed session over a scripted capture that hands chunks over from its own thread and answers the stop
// with a session file of chosen length, flushed chunks, dropped spans or a failure.
#include "ChunkQueueFixture.hpp"
#include "QuillmereApp/Services/Audio/FastChunkHeuristics.hpp"
#include "Support/TempDir.hpp"

namespace quillmere::testing {

struct ScriptedStop {
    std::mutex mutex;
    std::optional<std::filesystem::path> url;
    TranscriptionSessionCoordinatorDependencies::ChunkCallback fastChunk;
    TranscriptionSessionCoordinatorDependencies::ChunkCallback previewChunk;
    // Written at the configured URL at the stop; none writes nothing.
    std::optional<double> sessionSeconds = 20.0;
    std::vector<RealtimeAudioChunk> fastFlushed;
    std::vector<RealtimeAudioChunk> previewFlushed;
    std::vector<FastChunkDroppedSpan> droppedSpans;
    std::optional<quill::Clock::WallTime> stoppedAt;
    std::exception_ptr failure; // thrown once the file is written
};

inline RealtimeAudioChunk stopFlush(double start, double seconds) {
    auto chunk = makeChunk(start, seconds);
    chunk.metadata.closeReason = RealtimeChunkCloseReason::stopFlush;
    return chunk;
}

inline std::string words(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? " word" : "word") + std::to_string(i);
    return text;
}

struct Finalizer {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<ScriptedStop> capture = std::make_shared<ScriptedStop>();
    std::shared_ptr<quill::VirtualClock> clock = std::make_shared<quill::VirtualClock>();
    quill::testing::TempDir dir{"finalization-"};
    LogCapture log;
    std::shared_ptr<Coordinator> coordinator;
    SessionStartRequest request;

    struct Chunks {
        std::mutex mutex;
        std::map<quill::UUID, std::string> texts; // "hello there" for others
        std::map<quill::UUID, std::size_t> sampleCounts; // of every transcribed chunk
        int calls = 0;
    };
    std::shared_ptr<Chunks> chunks = std::make_shared<Chunks>();
    std::function<void(TranscriptionSessionCoordinatorDependencies&)> adjust;

    struct Events {
        std::mutex mutex;
        std::vector<SessionEvent> all;
    };
    std::shared_ptr<Events> events = std::make_shared<Events>();

    Finalizer() {
        request.target = ResolvedTranscriptionTarget::local("fast-model");
        request.languageCode = "en";
        request.recordingPlan.fastChunkOptions = FastChunkRecordingOptions{};
        request.recordingPlan.fastChunkOptions->target = request.target;
    }

    void useTarget(ResolvedTranscriptionTarget target) {
        request.target = target;
        if (request.recordingPlan.fastChunkOptions) request.recordingPlan.fastChunkOptions->target = target;
    }

    SessionEventSink sink() {
        auto e = events;
        return [e](SessionEvent event) -> asio::awaitable<void> {
            std::lock_guard lock(e->mutex);
            e->all.push_back(std::move(event));
            co_return;
        };
    }

    void start() {
        auto d = scriptedDependencies(script);
        auto c = capture;
        auto folder = dir.path();
        d.sessionAudioURL = [folder](quill::UUID id) -> asio::awaitable<std::filesystem::path> {
            co_return folder / (id.uuidString() + ".wav");
        };
        d.startManagedCapture = [c](RecordingCaptureSessionConfiguration configuration,
                                    TranscriptionSessionCoordinatorDependencies::LevelCallback,
                                    TranscriptionSessionCoordinatorDependencies::ChunkCallback preview,
                                    TranscriptionSessionCoordinatorDependencies::ChunkCallback fast)
            -> asio::awaitable<void> {
            std::lock_guard lock(c->mutex);
            c->url = configuration.fullSessionAudioURL;
            c->previewChunk = preview;
            c->fastChunk = fast;
            co_return;
        };
        d.stopManagedCapture = [c]() -> asio::awaitable<RecordingCaptureStopResult> {
            RecordingCaptureStopResult result;
            std::lock_guard lock(c->mutex);
            if (c->sessionSeconds && c->url) {
                writeClip(*c->url, *c->sessionSeconds);
                result.fullSessionAudioURL = c->url;
                result.fullSessionDurationSeconds = *c->sessionSeconds;
            }
            if (c->failure) std::rethrow_exception(c->failure);
            result.fastChunkFlushedChunks = c->fastFlushed;
            result.previewFlushedChunks = c->previewFlushed;
            result.fastChunkDroppedSpans = c->droppedSpans;
            result.captureStoppedAt = c->stoppedAt;
            co_return result;
        };
        auto texts = chunks;
        d.transcribeSamples = [texts](SampleTranscriptionRequest request) -> asio::awaitable<TranscriptionResult> {
            std::lock_guard lock(texts->mutex);
            ++texts->calls;
            texts->sampleCounts[request.id] = request.samples.size();
            auto found = texts->texts.find(request.id);
            co_return TranscriptionResult{"scripted",
                                          Transcript{found == texts->texts.end() ? "hello there" : found->second,
                                                     std::nullopt, {}}};
        };
        d.backendID = [](std::string) -> asio::awaitable<std::string> { co_return std::string("chunk-backend"); };
        if (adjust) adjust(d);
        coordinator = std::make_shared<Coordinator>(d, RealtimeChunkStreamLimits{}, clock);
        run([&]() {
            return coordinator->handleCommandWithEventSink(SessionCommand{SessionCommand::StartRecording{request}},
                                                           sink());
        });
    }

    // Chunks that arrive while recording, from capture's own thread.
    void record(std::vector<RealtimeAudioChunk> fastChunks) {
        auto callback = capture->fastChunk;
        ASSERT_TRUE(callback);
        std::thread([&] {
            for (auto& chunk : fastChunks) callback(chunk);
        }).join();
    }

    void stop(std::optional<RecordingTailTrim> tailTrim = std::nullopt) {
        run([&]() {
            return coordinator->handleCommandWithEventSink(
                SessionCommand{SessionCommand::StopRecording{request.sessionID, tailTrim}}, sink());
        });
    }

    std::vector<SessionEvent> all() {
        std::lock_guard lock(events->mutex);
        return events->all;
    }
    std::optional<TranscriptionSessionResult> result() {
        for (auto& event : all())
            if (auto* completed = std::get_if<SessionEvent::Completed>(&event.value)) return completed->result;
        return std::nullopt;
    }
    // The finish failure as (category, message); none when the session completed.
    std::optional<std::pair<TranscriptionFailureCategory, std::string>> failure() {
        for (auto& event : all()) {
            auto* failed = std::get_if<SessionEvent::Failed>(&event.value);
            if (!failed) continue;
            try {
                std::rethrow_exception(failed->error);
            } catch (const CategorizedTranscriptionError& error) {
                return std::pair{error.category(), error.message()};
            } catch (const std::exception& error) {
                return std::pair{TranscriptionFailureCategory::recording, std::string("uncategorized: ") + error.what()};
            }
        }
        return std::nullopt;
    }
    std::vector<TranscriptionStage> stages() {
        std::vector<TranscriptionStage> out;
        for (auto& event : all())
            if (auto* stage = std::get_if<SessionEvent::StageChanged>(&event.value)) out.push_back(stage->stage);
        return out;
    }
    std::vector<std::string> linesContaining(const std::string& part) {
        std::vector<std::string> out;
        for (auto& line : log.snapshot())
            if (line.find(part) != std::string::npos) out.push_back(line);
        return out;
    }
    std::string session() const { return request.sessionID.uuidString(); }
    std::filesystem::path sessionFile() const { return dir.path() / (session() + ".wav"); }
    int fullPasses() { return script->count("transcribe"); }
};

} // namespace quillmere::testing
