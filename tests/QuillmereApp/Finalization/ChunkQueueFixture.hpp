#pragma once
#include <algorithm>
#include <thread>

#include "../Coordinator/CoordinatorFixture.hpp"

namespace quillmere::testing {

using Coordinator = TranscriptionSessionCoordinator;

inline RealtimeAudioChunk makeChunk(double start, double seconds, float level = 0.2f, double rate = 16000) {
    RealtimeAudioChunk chunk;
    chunk.sampleRate = rate;
    chunk.samples.assign(std::size_t(std::llround(seconds * rate)), level);
    chunk.startSamplePosition = std::llround(start * rate);
    chunk.endSamplePosition = chunk.startSamplePosition + std::int64_t(chunk.samples.size());
    chunk.startTimeSeconds = start;
    chunk.endTimeSeconds = start + seconds;
    return chunk;
}

// A coordinator whose sample transcription is scripted per chunk and can be held at a gate.
struct Queues {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<Coordinator> coordinator;
    quill::UUID sessionID;
    LogCapture log;

    struct Transcription {
        std::mutex mutex;
        std::vector<SampleTranscriptionRequest> requests;
        std::vector<RealtimePreviewUpdate> previews;
        std::shared_ptr<quill::OneShot> gate; // the first transcription waits for it when set
        std::shared_ptr<quill::OneShot> entered = quill::OneShot::make();
        std::function<Transcript(const SampleTranscriptionRequest&)> answer = [](const SampleTranscriptionRequest&) {
            return Transcript{"hello there", std::string("en"), {}};
        };
    };
    std::shared_ptr<Transcription> t = std::make_shared<Transcription>();

    Queues() {
        auto d = scriptedDependencies(script);
        auto tr = t;
        d.transcribeSamples = [tr](SampleTranscriptionRequest request) -> asio::awaitable<TranscriptionResult> {
            std::shared_ptr<quill::OneShot> gate;
            {
                std::lock_guard lock(tr->mutex);
                tr->requests.push_back(request);
                gate = std::exchange(tr->gate, nullptr);
            }
            tr->entered->wake();
            if (gate) co_await gate->waitIgnoringCancellation();
            co_return TranscriptionResult{"scripted", tr->answer(request)};
        };
        coordinator = std::make_shared<Coordinator>(d);
    }

    RealtimePreviewHandler previewSink() {
        auto tr = t;
        return [tr](RealtimePreviewUpdate update) -> asio::awaitable<void> {
            std::lock_guard lock(tr->mutex);
            tr->previews.push_back(std::move(update));
            co_return;
        };
    }

    void insert(CaptureRuntime capture) {
        SessionRuntime runtime{.sessionID = sessionID, .capture = std::move(capture)};
        run([&]() { return coordinator->insertRuntime(runtime); });
    }
    void insertChunkedPreview() {
        ChunkedPreviewRuntime preview;
        preview.modelID = "preview-model";
        preview.languageCode = "en";
        preview.onRealtimePreview = previewSink();
        insert(CaptureRuntime{CaptureRuntime::Managed{{}, PreviewRuntime(std::move(preview))}});
    }
    void insertFastChunk(std::string modelID = "fast-model") {
        FastChunkRuntime fast;
        fast.target = ResolvedTranscriptionTarget::local(std::move(modelID));
        fast.languageCode = "en";
        insert(CaptureRuntime{CaptureRuntime::Managed{ManagedFinalization{std::move(fast)}, std::nullopt}});
    }

    void preview(RealtimeAudioChunk chunk) {
        run([&]() { return coordinator->enqueuePreviewChunk(chunk, sessionID); });
    }
    void fast(RealtimeAudioChunk chunk) {
        run([&]() { return coordinator->enqueueFastChunk(chunk, sessionID); });
    }
    void waitPreview() {
        run([&]() { return coordinator->waitForPreviewChunkProcessing(sessionID); });
    }
    void waitFast() {
        run([&]() { return coordinator->waitForFastChunkProcessing(sessionID); });
    }
    void hold() {
        t->gate = quill::OneShot::make();
        t->entered = quill::OneShot::make();
    }
    // Queues a chunk the processor takes and holds, so later chunks stay pending.
    std::shared_ptr<quill::OneShot> occupyProcessor(bool fastQueue) {
        hold();
        auto gate = t->gate;
        auto entered = t->entered;
        fastQueue ? fast(makeChunk(0, 1)) : preview(makeChunk(0, 1));
        run([&]() { return entered->waitIgnoringCancellation(); });
        return gate;
    }

    SessionRuntime current() {
        auto found = run([&]() { return coordinator->runtime(sessionID); });
        EXPECT_TRUE(found.has_value());
        return found ? *found : SessionRuntime{};
    }
    std::vector<std::string> lines() { return log.snapshot(); }
    std::vector<std::string> linesContaining(const std::string& part) {
        std::vector<std::string> out;
        for (auto& line : lines())
            if (line.find(part) != std::string::npos) out.push_back(line);
        return out;
    }
    std::vector<quill::UUID> transcribedIDs() {
        std::lock_guard lock(t->mutex);
        std::vector<quill::UUID> ids;
        for (auto& r : t->requests) ids.push_back(r.id);
        return ids;
    }
    std::string session() const { return sessionID.uuidString(); }
};

} // namespace quillmere::testing
