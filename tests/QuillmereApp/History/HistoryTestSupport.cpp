#include "HistoryTestSupport.hpp"

#include <stdexcept>

namespace quillmere::testing {

RawConnection::RawConnection(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open failed");
    sqlite3_busy_timeout(db_, 5000);
}

RawConnection::~RawConnection() { sqlite3_close_v2(db_); }

void RawConnection::execute(const std::string& sql) const {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(message + " in " + sql);
    }
}

std::vector<std::optional<std::string>> RawConnection::column(const std::string& sql) const {
    SQLiteStatement statement(db_, sql);
    std::vector<std::optional<std::string>> values;
    while (statement.step() == SQLITE_ROW) values.push_back(statement.columnText(0));
    return values;
}

std::optional<std::string> RawConnection::scalar(const std::string& sql) const {
    auto values = column(sql);
    return values.empty() ? std::nullopt : values.front();
}

long long RawConnection::integer(const std::string& sql) const { return std::stoll(scalar(sql).value_or("-1")); }

SessionRecord makeRecord(double createdAt, std::string transcript) {
    SessionRecord record;
    record.id = UUID();
    record.createdAt = createdAt;
    record.modelID = "local-model";
    record.rawTranscript = transcript;
    record.processedTranscript = transcript;
    return record;
}

SessionRecord makeFullRecord(double createdAt) {
    SessionRecord record = makeRecord(createdAt, "raw words here");
    record.inputType = InputType::file;
    record.profileID = UUID();
    record.profileName = "Work";
    record.providerModelID = "provider-1";
    record.processedTranscript = "Processed words here.";
    record.rawWordCount = 3;
    record.processedWordCount = 3;
    record.durationSeconds = 4.5;
    record.latency = 120;
    record.status = SessionRecordStatus::failed;
    record.languageCode = "en";
    record.backendID = "brook";
    record.deliveryStatus = "Typed";
    record.audioFilePath = "/tmp/a.m4a";
    record.audioDurationSeconds = 4.25;
    record.audioSampleRate = 48000;
    record.audioChannels = 2;
    record.audioFormat = "m4a";
    record.audioByteCount = 12345;
    record.appliedPipelineSteps = std::vector<std::string>{"dictionary", "llm"};
    record.failedPipelineSteps = std::vector<std::string>{"replace"};
    record.stepDurations = std::map<std::string, double>{{"dictionary", 0.25}, {"llm", 1.5}};
    record.stageDurations = std::map<std::string, double>{{"transcription", 2.0}};
    record.failureCategory = "timeout";
    RecordingTrace trace;
    trace.finalPath = "merged";
    trace.recordingSeconds = 4.25;
    RecordingTrace::Chunk chunk;
    chunk.endSeconds = 1.5;
    chunk.closeReason = "speechEnd";
    chunk.boundaryMode = "silero";
    chunk.vadCoverage = "complete";
    trace.chunks = {chunk};
    trace.droppedSpanCount = 1;
    trace.droppedPossibleSpeechSeconds = 0.5;
    record.recordingTrace = trace;
    return record;
}

std::vector<std::string> ids(const std::vector<SessionRecord>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) out.push_back(record.id.uuidString());
    return out;
}

} // namespace quillmere::testing
