// A managed fast-chunk dictation through the services the application builds: the realtime capture records the
// private sound server's microphone while the clip plays into its speaker, the tiny model family and voice
// detector come from the loopback hub, and the session audio is kept in the temporary Recordings folder.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "../../Brooksound/ASR/TinyAsrFamily.hpp"
#include "../../Brooksound/VAD/VadTestModels.hpp"
#include "../Assembly/AssemblyTestSupport.hpp"
#include "../Coordinator/TinyDictation.hpp"
#include "../SoundServer/SoundTestSupport.hpp"
#include "Platform/Concurrency.hpp"
#include "Platform/Sound/SoundServer.hpp"
#include "QuillmereApp/App/CompositionRoot.hpp"
#include "QuillmereApp/Services/Audio/AudioFileUtilities.hpp"
#include "QuillmereApp/Services/Audio/SileroVADService.hpp"
#include "Support/PulseAudioEnvironment.hpp"
#include "Support/TempDir.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kRate = 16000;

[[maybe_unused]] auto* const pulse = ::testing::AddGlobalTestEnvironment(new quill::testing::PulseAudioEnvironment());

using assemblytest::drive;

// 10 s: "hello world" in the first 2 s, "again hello" from 5 s to 7 s, quiet around them.
std::vector<float> tenSeconds() {
    return asrtest::ToneClip()
        .tone(0, 8000).tone(1, 8000).silence(8000).tone(2, 8000)
        .silence(3 * kRate)
        .tone(3, 8000).silence(8000).tone(0, 8000).tone(1, 8000)
        .silence(3 * kRate)
        .samples;
}

struct Events {
    std::mutex mutex;
    std::vector<SessionEvent> events;
};

// The services live as long as the process, as in the application: the voice-detector load they start returns
// to the main loop, which is kept too.
class ManagedOnSoundServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new quill::testing::TempDir("finalization-live-");
        main = new quill::ScopedManualMainLoop();
        bindings = new TinyDictation(dir->path());
        // The recording voice detector is the tiny one, published where the product's model would be fetched.
        vadtest::publishModel(bindings->hub(), "Brookworks/silero-vad-coreml",
                              vadtest::writeSileroModel(dir->path() / "vad" / "m.mlmodelc"),
                              "silero-vad-unified-256ms-v6.2.1.mlmodelc");
        live = new LiveServices(makeLiveServices(LivePlatform{}));
        ASSERT_TRUE(quill::testing::waitUntil([] { return quill::sound::SoundServer::shared()->isConnected(); }));
    }

    // Runs the main loop in short turns until `done` holds (30 s at most).
    static bool serveMainLoopUntil(const std::function<bool()>& done) {
        for (int turn = 0; turn < 300; ++turn) {
            if (done()) return true;
            main->loop().runUntil([] { return false; }, std::chrono::milliseconds(100));
        }
        return done();
    }

    static inline quill::testing::TempDir* dir = nullptr;
    static inline quill::ScopedManualMainLoop* main = nullptr;
    static inline TinyDictation* bindings = nullptr;
    static inline LiveServices* live = nullptr;
};

TEST_F(ManagedOnSoundServer, APlayedClipIsChunkedWhileRecordingAndKeptAsM4A) {
    const fs::path clip = dir->path() / "clip.wav";
    writeMonoSamplesToAudioFile(tenSeconds(), clip, kRate);

    SessionStartRequest request;
    request.target = ResolvedTranscriptionTarget::local(kTinyDictationModel);
    FastChunkRecordingOptions fast;
    fast.target = request.target;
    // A cut in the quiet after "hello world", so a chunk is transcribed before the stop.
    fast.targetChunkDurationSeconds = 3;
    request.recordingPlan.fastChunkOptions = fast;
    request.soundSettings.systemAudioReductionPercent = 100;
    request.deliveryPlan.outputMode = OutputMode::doNothing;

    auto coordinator = live->coordinator;
    auto events = std::make_shared<Events>();
    SessionEventSink sink = [events](SessionEvent event) -> asio::awaitable<void> {
        std::lock_guard lock(events->mutex);
        events->events.push_back(std::move(event));
        co_return;
    };
    drive(main->loop(),
          coordinator->handleCommandWithEventSink(SessionCommand{SessionCommand::StartRecording{request}}, sink));
    ASSERT_TRUE(soundtest::waitForRecordStream());

    auto player = quill::testing::PulseAudioEnvironment::instance()->play(clip);
    // The main loop keeps serving the capture's hops while the clip plays.
    ASSERT_TRUE(serveMainLoopUntil([&] { return player->waitForExit(std::chrono::milliseconds(0)); }));
    // What is still on its way through the server, then the chunks cut so far are transcribed.
    main->loop().runUntil([] { return false; }, std::chrono::milliseconds(300));
    const auto chunksDone = [&] {
        auto runtime = drive(main->loop(), coordinator->runtime(request.sessionID));
        const auto* chunks = runtime ? runtime->fastChunk() : nullptr;
        return chunks && chunks->pendingChunks.empty() && !chunks->chunkProcessorTask;
    };
    ASSERT_TRUE(serveMainLoopUntil(chunksDone));
    drive(main->loop(), coordinator->handleCommandWithEventSink(
                            SessionCommand{SessionCommand::StopRecording{request.sessionID, std::nullopt}}, sink));

    std::optional<TranscriptionSessionResult> result;
    {
        std::lock_guard lock(events->mutex);
        for (const auto& event : events->events) {
            if (auto* completed = std::get_if<SessionEvent::Completed>(&event.value)) result = completed->result;
            if (auto* failed = std::get_if<SessionEvent::Failed>(&event.value)) {
                try {
                    std::rethrow_exception(failed->error);
                } catch (const std::exception& error) {
                    ADD_FAILURE() << error.what();
                }
            }
        }
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rawTranscript, "hello world again hello");
    // Under 15 s the whole session is transcribed once more; the chunks cut while recording stay in the trace.
    EXPECT_EQ(result->finalPath, FinalTranscriptPath::shortFullPass);

    ASSERT_TRUE(result->recordingTrace);
    const auto& trace = *result->recordingTrace;
    ASSERT_TRUE(trace.recordingSeconds);
    int transcribedWhileRecording = 0;
    for (const auto& chunk : trace.chunks)
        if (chunk.outcome == "transcribed" && chunk.receivedAtSeconds && chunk.closeReason != "stopFlush")
            ++transcribedWhileRecording;
    EXPECT_GE(transcribedWhileRecording, 1) << trace.toJSON().dump();

    ASSERT_TRUE(result->audioFile);
    const fs::path stored = makeRecordingsDirectory() / result->audioFile->path;
    EXPECT_TRUE(stored.string().starts_with(dir->path().string())) << stored;
    EXPECT_EQ(stored.filename(), request.sessionID.uuidString() + ".m4a");
    ASSERT_TRUE(fs::exists(stored)) << stored;
    double rate = 0;
    const auto kept = soundtest::readMono(stored, &rate);
    ASSERT_GT(rate, 0);
    // The null sink's clock may lag the wall clock: measure against the recording itself.
    EXPECT_NEAR(double(kept.size()) / rate, *trace.recordingSeconds, 0.3);
    // The clip's speech ends at 7 s. Its last 3 s of quiet may come short: on a busy machine the sink
    // played a 10 s clip into 8.4 s of recording.
    EXPECT_GE(*trace.recordingSeconds, 7.0);
}

} // namespace
} // namespace quillmere::testing
