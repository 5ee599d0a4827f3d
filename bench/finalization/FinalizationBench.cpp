// What chunks transcribed while recording save at the stop: in one process, a generated 60 s clip of the tiny
// model family finished as a managed fast-chunk session (12 s chunks transcribed while "recording", the stop sent
// once all but the flushed chunk are done) and as a final-only session, audio history off.
//   stop_to_text_fast_vs_final = median fast stop-to-completed / median final-only stop-to-completed (target <= 0.3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "Brooksound/ASR/TinyAsrFamily.hpp"
#include "Platform/Concurrency.hpp"
#include "QuillmereApp/Coordinator/TinyDictation.hpp"
#include "Support/TempDir.hpp"

using namespace quillmere;

namespace {

// Each stop takes tens of milliseconds, so one hiccup of a loaded machine moves a median of a few runs.
constexpr int kRuns = 31;
constexpr std::int64_t kRate = 16000;

// Five 12 s stretches of "hello world again" with pauses.
std::vector<float> sixtySeconds() {
    asrtest::ToneClip clip;
    for (int i = 0; i < 5; ++i)
        clip.tone(0, 8000).tone(1, 8000).silence(8000).tone(2, 8000).silence(8000).tone(3, 8000).silence(12 * kRate - 48000);
    return clip.samples;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Outcome {
    std::mutex mutex;
    std::optional<TranscriptionSessionResult> result;
    bool failed = false;
};

// Seconds from the stop command to the session's completion.
double stopToText(TranscriptionSessionCoordinator& coordinator, SessionStartRequest request) {
    request.sessionID = quill::UUID();
    auto outcome = std::make_shared<Outcome>();
    SessionEventSink sink = [outcome](SessionEvent event) -> asio::awaitable<void> {
        std::lock_guard lock(outcome->mutex);
        if (auto* completed = std::get_if<SessionEvent::Completed>(&event.value)) outcome->result = completed->result;
        if (std::holds_alternative<SessionEvent::Failed>(event.value)) outcome->failed = true;
        co_return;
    };
    SessionCommand start{SessionCommand::StartRecording{request}};
    quill::runBlocking([&]() { return coordinator.handleCommandWithEventSink(start, sink); });
    // The chunks handed over while recording are transcribed before the stop.
    while (true) {
        auto runtime = quill::runBlocking([&]() { return coordinator.runtime(request.sessionID); });
        const auto* fast = runtime ? runtime->fastChunk() : nullptr;
        if (!fast || (fast->pendingChunks.empty() && !fast->chunkProcessorTask)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    SessionCommand stop{SessionCommand::StopRecording{request.sessionID, std::nullopt}};
    const auto begun = std::chrono::steady_clock::now();
    quill::runBlocking([&]() { return coordinator.handleCommandWithEventSink(stop, sink); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    std::lock_guard lock(outcome->mutex);
    if (outcome->failed || !outcome->result || outcome->result->rawTranscript.find("hello world again") != 0) {
        std::fprintf(stderr, "unexpected session outcome\n");
        std::exit(1);
    }
    return seconds;
}

} // namespace

int main() {
    quill::testing::TempDir dir("finalization-bench-");
    testing::TinyDictation bindings(dir.path());
    bindings.setManagedClip(sixtySeconds(), {12 * kRate, 24 * kRate, 36 * kRate, 48 * kRate});
    auto coordinator = bindings.makeCoordinator();

    SessionStartRequest fast;
    fast.target = ResolvedTranscriptionTarget::local(testing::kTinyDictationModel);
    fast.storeAudioHistoryEnabled = false;
    FastChunkRecordingOptions options;
    options.target = fast.target;
    fast.recordingPlan.fastChunkOptions = options;
    SessionStartRequest finalOnly = fast;
    finalOnly.recordingPlan.fastChunkOptions.reset();
    finalOnly.soundSettings.inputSource = SoundInputSource::systemAudio;

    // Warm the engine (it loads the model on first use), then alternate.
    stopToText(*coordinator, fast);
    stopToText(*coordinator, finalOnly);
    std::vector<double> fastSeconds, finalSeconds;
    for (int i = 0; i < kRuns; ++i) {
        fastSeconds.push_back(stopToText(*coordinator, fast));
        finalSeconds.push_back(stopToText(*coordinator, finalOnly));
    }
    const double fastMedian = median(fastSeconds);
    const double finalMedian = median(finalSeconds);
    std::printf("runs=%d\n", kRuns);
    std::printf("stop_to_text_fast_ms=%.3f\n", fastMedian * 1000);
    std::printf("stop_to_text_final_ms=%.3f\n", finalMedian * 1000);
    std::printf("stop_to_text_fast_vs_final=%.3f\n", fastMedian / finalMedian);
    return 0;
}
