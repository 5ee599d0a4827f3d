#pragma once
// Helpers shared by the coordinator's source files; not for use outside the coordinator.
#include <charconv>
#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <string>

#include "Platform/Concurrency/Clock.hpp"
#include "QuillmereApp/Session/SessionCommands.hpp"
#include "QuillmereApp/Session/TranscriptionStage.hpp"
#include "QuillmereApp/Transcription/TranscriptionRequest.hpp"

namespace quillmere::coordinator {

// A failure's user-facing description.
inline std::string describe(const std::exception_ptr& error) {
    return categorizedTranscriptionError(error, TranscriptionFailureCategory::recording).message();
}

// Log numbers never follow the process locale.
inline std::string fixedDecimals(double value, int precision) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    return std::string(buffer, result.ptr);
}

inline double secondsBetween(quill::Clock::WallTime from, quill::Clock::WallTime to) {
    return std::chrono::duration<double>(to - from).count();
}

// Times the stages of one session body and completes the record for its result.
class StageTimer {
public:
    explicit StageTimer(quill::Clock& clock) : clock_(clock) {}

    // Runs the work, writes the stage's seconds also when it fails, and rethrows its failure.
    template <typename Work>
    auto run(TranscriptionStage stage, Work& work) -> decltype(work()) {
        const auto started = clock_.wallNow();
        std::exception_ptr error;
        std::optional<typename decltype(work())::value_type> result;
        try {
            result.emplace(co_await work());
        } catch (...) {
            error = std::current_exception();
        }
        durations_[stageID(stage)] = secondsBetween(started, clock_.wallNow());
        if (error) std::rethrow_exception(error);
        co_return std::move(*result);
    }

    std::optional<double> seconds(TranscriptionStage stage) const {
        auto found = durations_.find(stageID(stage));
        return found == durations_.end() ? std::nullopt : std::optional<double>(found->second);
    }

    std::map<TranscriptionStageID, double> completed() const {
        auto durations = durations_;
        for (auto stage : {TranscriptionStage::preparingAudio, TranscriptionStage::transcribing,
                           TranscriptionStage::postProcessing, TranscriptionStage::delivering})
            durations.try_emplace(stageID(stage), 0.0);
        return durations;
    }

private:
    quill::Clock& clock_;
    std::map<TranscriptionStageID, double> durations_;
};

// The result fields every road fills the same way.
inline TranscriptionSessionResult makeResult(const quill::UUID& sessionID, InputType inputType,
                                             const ResolvedTranscriptionTarget& target,
                                             const TranscriptionResult& transcript,
                                             std::optional<std::string> languageCode, ProcessedTextResult processed,
                                             std::string deliveryStatus,
                                             std::map<TranscriptionStageID, double> durations,
                                             quill::Clock::WallTime createdAt) {
    TranscriptionSessionResult result;
    result.sessionID = sessionID;
    result.inputType = inputType;
    result.createdAt = createdAt;
    result.modelID = target.modelKey();
    if (target.remoteTarget()) result.providerModelID = target.remoteTarget()->modelID;
    result.backendID = transcript.first;
    result.languageCode = std::move(languageCode);
    result.rawTranscript = transcript.second.text;
    result.processedTranscript = std::move(processed.text);
    result.deliveryStatus = std::move(deliveryStatus);
    result.stepDurations = std::move(processed.stepDurations);
    result.appliedSteps = std::move(processed.appliedSteps);
    result.failedSteps = std::move(processed.failedSteps);
    result.stageDurations = std::move(durations);
    return result;
}

} // namespace quillmere::coordinator
