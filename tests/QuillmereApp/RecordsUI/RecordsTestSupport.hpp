#pragma once
// Shared pieces of the history and file transcription page tests.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../StoreActions/StoreActionsSupport.hpp"
#include "QuillmereApp/History/SessionRecord.hpp"

namespace quillmere::testing {

// ICU's default locale is en_US while alive.
struct PinnedLocale {
    PinnedLocale();
};

// A local wall-clock time (month 1-12) as seconds since 1970.
double localTime(int year, int month, int day, int hour, int minute, int second = 0);

// A session of each kind the history holds; tests change what they need.
SessionRecord sessionRecord(double createdAt, SessionRecordStatus status = SessionRecordStatus::completed,
                            std::optional<std::string> profileName = "General", std::string processed = "cleaned words");

// Inserts the rows through the real history store and reloads the store's list.
void storeRows(ActionsHarness& t, const std::vector<SessionRecord>& rows);

// Plays scripted events for each file run: every stage in `stages`, then the outcome (none: the session ends
// without one). While `gate` is set the run waits on it before the outcome.
class ScriptedFileCoordinator final : public SessionCoordinating {
public:
    asio::awaitable<void> handleCommand(SessionCommand command) override;
    asio::awaitable<void> handleCommandWithEventSink(SessionCommand command, SessionEventSink sink) override;
    asio::awaitable<void> prewarmRealtimePreview(RealtimePreviewStrategy, std::optional<std::string>) override {
        co_return;
    }

    std::vector<TranscriptionStage> stages{TranscriptionStage::preparingAudio, TranscriptionStage::transcribing,
                                           TranscriptionStage::postProcessing};
    std::optional<std::variant<TranscriptionSessionResult, std::exception_ptr>> outcome;
    std::shared_ptr<quill::OneShot> gate;
    std::vector<SessionFileRequest> requests;
};

} // namespace quillmere::testing
