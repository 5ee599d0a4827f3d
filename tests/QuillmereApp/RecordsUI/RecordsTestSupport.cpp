#include "RecordsTestSupport.hpp"

#include <ctime>

#include <unicode/locid.h>

namespace quillmere::testing {

PinnedLocale::PinnedLocale() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
}

double localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return static_cast<double>(std::mktime(&local));
}

SessionRecord sessionRecord(double createdAt, SessionRecordStatus status, std::optional<std::string> profileName,
                            std::string processed) {
    SessionRecord r;
    r.id = quill::UUID();
    r.createdAt = createdAt;
    r.status = status;
    r.profileName = std::move(profileName);
    r.modelID = "Brookworks/parakeet-tdt-0.6b-v3-coreml";
    r.rawTranscript = "raw " + processed;
    r.processedTranscript = std::move(processed);
    r.processedWordCount = 2;
    r.durationSeconds = 12;
    r.languageCode = "en";
    return r;
}

void storeRows(ActionsHarness& t, const std::vector<SessionRecord>& rows) {
    auto real = t.h.history->real();
    for (const auto& row : rows) t.await<void>([real, row]() { return real->insert(row); });
    t.store->refreshHistory();
    t.h.settle();
}

asio::awaitable<void> ScriptedFileCoordinator::handleCommand(SessionCommand command) {
    co_await handleCommandWithEventSink(std::move(command), nullptr);
}

asio::awaitable<void> ScriptedFileCoordinator::handleCommandWithEventSink(SessionCommand command,
                                                                          SessionEventSink sink) {
    auto* file = std::get_if<SessionCommand::TranscribeFile>(&command.value);
    if (!file || !sink) co_return;
    requests.push_back(file->request);
    auto id = file->request.sessionID;
    SessionEvent started{SessionEvent::Started{id, std::nullopt}};
    co_await sink(std::move(started));
    for (auto stage : stages) {
        SessionEvent changed{SessionEvent::StageChanged{id, stage}};
        co_await sink(std::move(changed));
    }
    if (gate) co_await gate->wait();
    if (!outcome) co_return;
    if (auto* result = std::get_if<TranscriptionSessionResult>(&*outcome)) {
        auto copy = *result;
        copy.sessionID = id;
        SessionEvent completed{SessionEvent::Completed{std::move(copy)}};
        co_await sink(std::move(completed));
    } else {
        SessionEvent failed{SessionEvent::Failed{id, SessionFailureOrigin::finish, std::get<std::exception_ptr>(*outcome)}};
        co_await sink(std::move(failed));
    }
}

} // namespace quillmere::testing
