#pragma once
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/OneShot.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Files/TemporaryDirectory.hpp"
#include "Platform/Log/UnifiedLog.hpp"
#include "QuillmereApp/App/AppError.hpp"
#include "QuillmereApp/Services/Audio/AudioFileUtilities.hpp"
#include "QuillmereApp/Session/TranscriptionSessionCoordinator.hpp"

namespace quillmere::testing {

// A scripted capture, transcription and storage that records every call.
struct Script {
    std::mutex mutex;
    std::vector<std::string> calls;
    double recordedSeconds = 1.0;
    bool failStartRecording = false;
    bool failStopRecording = false;
    bool failPersist = false;
    std::shared_ptr<quill::OneShot> startRecordingGate;  // startRecording waits for it when set
    std::shared_ptr<quill::OneShot> startRecordingEntered = quill::OneShot::make();
    std::atomic<bool> recorderActive{false};
    std::atomic<int> levelReads{0};
    std::string transcriptText = "hello world";
    std::optional<std::string> transcriptLanguage;
    std::exception_ptr pipelineError;
    std::map<quill::UUID, std::vector<std::filesystem::path>> tracked;
    std::vector<FileTranscriptionRequest> transcribeRequests;
    std::vector<std::optional<std::string>> deliveredLanguages;
    int deliverCount = 0;

    void note(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return calls;
    }
    int count(const std::string& call) {
        auto all = snapshot();
        return int(std::count(all.begin(), all.end(), call));
    }
};

inline std::filesystem::path writeClip(const std::filesystem::path& file, double seconds) {
    std::vector<float> samples(std::size_t(seconds * 16000), 0.1f);
    writeMonoSamplesToAudioFile(samples, file, 16000);
    return file;
}

inline TranscriptionSessionCoordinatorDependencies scriptedDependencies(std::shared_ptr<Script> s) {
    TranscriptionSessionCoordinatorDependencies d(
        [s](FileTranscriptionRequest request) -> asio::awaitable<TranscriptionResult> {
            s->note("transcribe");
            {
                std::lock_guard lock(s->mutex);
                s->transcribeRequests.push_back(request);
            }
            co_return TranscriptionResult{"scripted", Transcript{s->transcriptText, s->transcriptLanguage, {}}};
        },
        [s](SampleTranscriptionRequest) -> asio::awaitable<TranscriptionResult> {
            co_return TranscriptionResult{"scripted", Transcript{s->transcriptText, s->transcriptLanguage, {}}};
        });
    d.startRecording = [s]() -> asio::awaitable<std::filesystem::path> {
        s->note("startRecording");
        s->startRecordingEntered->wake();
        if (s->startRecordingGate) co_await s->startRecordingGate->waitIgnoringCancellation();
        if (s->failStartRecording) throw std::runtime_error("microphone unavailable");
        s->recorderActive = true;
        auto file = quill::processTemporaryDirectory() / ("recording-" + quill::UUID().uuidString() + ".wav");
        co_return writeClip(file, s->recordedSeconds);
    };
    d.stopRecording = [s]() -> asio::awaitable<void> {
        s->note("stopRecording");
        s->recorderActive = false;
        if (s->failStopRecording) throw std::runtime_error("recorder did not stop");
        co_return;
    };
    d.currentRecordingLevel = [s]() -> asio::awaitable<double> {
        ++s->levelReads;
        co_return 0.5;
    };
    d.beginRecordingSoundSession = [s](SoundSettingsConfig) -> asio::awaitable<std::optional<RecordingSoundSessionState>> {
        s->note("beginSound");
        co_return RecordingSoundSessionState{0.4f, true};
    };
    d.endRecordingSoundSession = [s](std::optional<RecordingSoundSessionState> state) -> asio::awaitable<void> {
        s->note(state ? "endSound" : "endSound(none)");
        co_return;
    };
    d.trackArtifact = [s](std::filesystem::path file, quill::UUID id) -> asio::awaitable<void> {
        s->note("track");
        std::lock_guard lock(s->mutex);
        s->tracked[id].push_back(file);
        co_return;
    };
    d.cleanupArtifacts = [s](quill::UUID id) -> asio::awaitable<void> {
        s->note("cleanup");
        std::vector<std::filesystem::path> files;
        {
            std::lock_guard lock(s->mutex);
            files = std::move(s->tracked[id]);
            s->tracked.erase(id);
        }
        const auto temporary = quill::processTemporaryDirectory();
        for (const auto& file : files) {
            std::error_code ignored;
            if (file.parent_path() == temporary) std::filesystem::remove(file, ignored);
        }
        co_return;
    };
    d.runPipeline = [s](std::string text, PipelineProfile, PipelineContext) -> asio::awaitable<ProcessedTextResult> {
        s->note("pipeline");
        if (s->pipelineError) std::rethrow_exception(s->pipelineError);
        co_return ProcessedTextResult{text + ".", {}, {}, {}, {}};
    };
    d.deliver = [s](quill::UUID, std::string, OutputMode, InsertTargetPreference, std::optional<std::string> language,
                    bool) -> asio::awaitable<std::string> {
        s->note("deliver");
        std::lock_guard lock(s->mutex);
        s->deliveredLanguages.push_back(language);
        ++s->deliverCount;
        co_return std::string("Inserted");
    };
    d.persistSessionAudio = [s](std::filesystem::path file,
                                quill::UUID id) -> asio::awaitable<std::optional<SessionAudioFile>> {
        s->note("persist");
        if (s->failPersist) throw std::runtime_error("disk full");
        SessionAudioFile stored;
        stored.path = id.uuidString() + ".wav";
        stored.durationSeconds = audioFileDurationSeconds(file, "Stored audio");
        co_return stored;
    };
    d.deleteSessionAudio = [s](quill::UUID) -> asio::awaitable<void> {
        s->note("deleteSessionAudio");
        co_return;
    };
    return d;
}

// Captures the session debug lines.
struct LogCapture {
    std::mutex mutex;
    std::vector<std::string> lines;
    LogCapture() {
        quill::UnifiedLog::setMinimumEnabledType(quill::LogType::debug);
        quill::UnifiedLog::setSinkForTesting([this](const quill::LogRecord& record) {
            if (record.category != "session") return;
            std::lock_guard lock(mutex);
            lines.push_back(record.message);
        });
    }
    ~LogCapture() { quill::UnifiedLog::setSinkForTesting({}); }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// Waits (bounded) for a state another thread reaches.
template <typename Condition>
void waitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "state never reached";
        std::this_thread::yield();
    }
}

template <typename F>
auto run(F factory) {
    return quill::runBlocking(std::move(factory));
}

} // namespace quillmere::testing
