// Managed dictations on real parts: the tiny model family through the real routing and engine, the real
// temporary-file and session audio stores, and the scripted managed capture of TinyDictation.
#include "../../Brooksound/ASR/TinyAsrFamily.hpp"
#include "../Coordinator/CoordinatorFixture.hpp"
#include "../Coordinator/TinyDictation.hpp"
#include "Support/TempDir.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kRate = 16000;

struct Recorder {
    std::mutex mutex;
    std::vector<SessionEvent> events;
};

class ManagedEndToEnd : public ::testing::Test {
protected:
    // Runs one dictation and returns its result; the events stay in `recorder`. `chunksBeforeStop` chunks
    // reach the coordinator while recording (they arrive through its own hop, after the start returned).
    std::optional<TranscriptionSessionResult> dictate(const SessionStartRequest& request, std::size_t chunksBeforeStop) {
        auto coordinator = bindings.makeCoordinator();
        auto r = recorder;
        SessionEventSink sink = [r](SessionEvent event) -> asio::awaitable<void> {
            std::lock_guard lock(r->mutex);
            r->events.push_back(std::move(event));
            co_return;
        };
        run([&]() {
            return coordinator->handleCommandWithEventSink(SessionCommand{SessionCommand::StartRecording{request}}, sink);
        });
        // The chunks recorded so far are transcribed before the stop.
        waitUntil([&] {
            auto runtime = run([&]() { return coordinator->runtime(request.sessionID); });
            const auto* fast = runtime ? runtime->fastChunk() : nullptr;
            const auto* preview = runtime ? runtime->chunkedPreview() : nullptr;
            return (!fast || (fast->seenChunkIDs.size() >= chunksBeforeStop && fast->pendingChunks.empty() &&
                              !fast->chunkProcessorTask)) &&
                   (!preview || (preview->seenChunkIDs.size() >= chunksBeforeStop && preview->pendingChunks.empty() &&
                                 !preview->chunkProcessorTask));
        });
        run([&]() {
            return coordinator->handleCommandWithEventSink(
                SessionCommand{SessionCommand::StopRecording{request.sessionID, std::nullopt}}, sink);
        });
        std::lock_guard lock(recorder->mutex);
        for (const auto& event : recorder->events) {
            if (auto* completed = std::get_if<SessionEvent::Completed>(&event.value)) return completed->result;
            if (auto* failed = std::get_if<SessionEvent::Failed>(&event.value)) {
                try {
                    std::rethrow_exception(failed->error);
                } catch (const std::exception& error) {
                    ADD_FAILURE() << error.what();
                }
            }
        }
        return std::nullopt;
    }

    std::vector<RealtimePreviewPhase> previewPhases() {
        std::lock_guard lock(recorder->mutex);
        std::vector<RealtimePreviewPhase> phases;
        for (const auto& event : recorder->events)
            if (auto* preview = std::get_if<SessionEvent::RealtimePreviewChanged>(&event.value))
                if (phases.empty() || phases.back() != preview->update.phase) phases.push_back(preview->update.phase);
        return phases;
    }

    SessionStartRequest fastChunkRequest(bool chunkedPreview) {
        SessionStartRequest request;
        request.target = ResolvedTranscriptionTarget::local(kTinyDictationModel);
        FastChunkRecordingOptions fast;
        fast.target = request.target;
        request.recordingPlan.fastChunkOptions = fast;
        if (chunkedPreview) {
            RealtimePreviewOptions preview;
            preview.modelID = kTinyDictationModel;
            preview.previewStrategy = RealtimePreviewStrategy::chunkedModelPreview;
            request.recordingPlan.previewOptions = preview;
        }
        return request;
    }

    quill::testing::TempDir dir{"finalization-e2e-"};
    TinyDictation bindings{dir.path()};
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// 20 s: "hello world" in the first 8 s, "again" in the next 8 s, "hello" in the last 4 s.
std::vector<float> twentySeconds() {
    return asrtest::ToneClip()
        .tone(0, 8000).tone(1, 8000).silence(8000).tone(2, 8000).silence(8 * kRate - 32000)
        .tone(3, 8000).silence(8 * kRate - 8000)
        .tone(0, 8000).tone(1, 8000).silence(4 * kRate - 16000)
        .samples;
}

TEST_F(ManagedEndToEnd, TwentySecondsOfFastChunksWithAChunkedPreviewAreMerged) {
    bindings.setManagedClip(twentySeconds(), {8 * kRate, 16 * kRate});
    const auto request = fastChunkRequest(true);
    const auto result = dictate(request, 2);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->finalPath, FinalTranscriptPath::merged);
    EXPECT_EQ(result->rawTranscript, "hello world again hello");
    EXPECT_EQ(bindings.delivered(), std::vector<std::string>{result->processedTranscript});
    EXPECT_EQ(previewPhases(), (std::vector<RealtimePreviewPhase>{RealtimePreviewPhase::listening,
                                                                   RealtimePreviewPhase::previewing,
                                                                   RealtimePreviewPhase::finalizing}));
    ASSERT_TRUE(result->recordingTrace);
    EXPECT_EQ(result->recordingTrace->finalPath, "merged");
    EXPECT_EQ(result->recordingTrace->chunkCount("transcribed"), 3);
    ASSERT_TRUE(result->audioFile);
    const fs::path stored = dir.path() / "Recordings" / result->audioFile->path;
    EXPECT_EQ(stored.filename(), request.sessionID.uuidString() + ".m4a");
    EXPECT_TRUE(fs::exists(stored));
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}

TEST_F(ManagedEndToEnd, TwelveSecondsTakeTheShortFullPass) {
    auto clip = twentySeconds();
    clip.resize(12 * kRate);
    bindings.setManagedClip(clip, {8 * kRate});
    const auto result = dictate(fastChunkRequest(false), 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->finalPath, FinalTranscriptPath::shortFullPass);
    EXPECT_EQ(result->rawTranscript, "hello world again");
    ASSERT_TRUE(result->recordingTrace);
    EXPECT_EQ(result->recordingTrace->chunkCount("transcribed"), 1);
    EXPECT_EQ(result->recordingTrace->chunkCount("notQueued"), 1);
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}

TEST_F(ManagedEndToEnd, SystemAudioFinalOnly) {
    bindings.setManagedClip(helloWorldClip(), {});
    SessionStartRequest request;
    request.target = ResolvedTranscriptionTarget::local(kTinyDictationModel);
    request.soundSettings.inputSource = SoundInputSource::systemAudio;
    const auto result = dictate(request, 0);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->finalPath, FinalTranscriptPath::finalOnly);
    EXPECT_EQ(result->rawTranscript, "hello world");
    EXPECT_FALSE(result->recordingTrace);
    EXPECT_TRUE(result->audioFile);
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}

} // namespace
} // namespace quillmere::testing
