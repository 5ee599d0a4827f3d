#include <fstream>

#include "Platform/Foundation/UUID.hpp"
#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/Support/Text.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

std::string baseName(const SessionRecord& record) {
    auto name = quill::trimmingWhitespaceAndNewlines(record.profileName.value_or(""));
    return name.empty() ? "Session" : name;
}

fs::path partialPath(const fs::path& destination) {
    fs::path partial = destination;
    partial += "." + quill::UUID().uuidString() + ".partial";
    return partial;
}

// Written beside the destination and renamed over it, so a failure never leaves half a file there.
void writeTextAtomically(const std::string& text, const fs::path& destination) {
    auto partial = partialPath(destination);
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) throw fs::filesystem_error("Unable to create the file", partial, std::make_error_code(std::errc::io_error));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            throw fs::filesystem_error("Unable to write the file", partial, std::make_error_code(std::errc::io_error));
        }
    }
    std::error_code error;
    fs::rename(partial, destination, error);
    if (error) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw fs::filesystem_error("Unable to save the file", destination, error);
    }
}

// The copy lands beside the destination and replaces it only when complete: a failed copy keeps the user's file.
void copyReplacing(const fs::path& source, const fs::path& destination, const FileExportOperations& operations) {
    auto partial = partialPath(destination);
    try {
        operations.copyFile(source, partial);
        operations.replace(partial, destination);
    } catch (...) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw;
    }
}

} // namespace

void AppStore::copyTextToPasteboard(const std::string& text, const std::string& status) {
    if (text.empty()) return;
    if (auto pasteboard = services_.pasteboard) {
        // The write's answer is not needed: the status follows any non-empty text.
        quill::spawn(quill::mainExecutor(), [pasteboard, text]() -> asio::awaitable<void> {
            co_await pasteboard->writeString(text);
        });
    }
    if (!status.empty()) setStatusMessage(status); // empty: the status line stays
}

void AppStore::copyRawTranscript(const quill::UUID& id) {
    if (auto record = history_.record(id)) copyTextToPasteboard(record->rawTranscript, "Copied raw transcript");
}

void AppStore::copyProcessedTranscript(const quill::UUID& id) {
    if (auto record = history_.record(id)) copyTextToPasteboard(record->processedTranscript, "Copied processed transcript");
}

void AppStore::copyRecordingDetails(const RecordingTrace& trace) {
    copyTextToPasteboard(trace.encodedText(true), "Copied recording details");
}

std::optional<FileExportRequest> AppStore::makeTranscriptExportRequest(const quill::UUID& id, HistoryTranscriptKind kind,
                                                                       const std::string& label) {
    auto record = history_.record(id);
    if (!record) return std::nullopt;
    const auto& transcript = kind == HistoryTranscriptKind::raw ? record->rawTranscript : record->processedTranscript;
    auto lowerLabel = lowercased(label);
    if (quill::trimmingWhitespaceAndNewlines(transcript).empty()) {
        setStatusMessage("No " + lowerLabel + " transcript stored for this record");
        return std::nullopt;
    }
    FileExportRequest request;
    request.title = "Export " + label + " Transcript";
    request.suggestedFileName = exportFileNamePart(baseName(*record)) + "-" + exportTimestamp(record->createdAt) + "-" +
                                exportFileNamePart(label) + ".md";
    request.allowedContentTypes = {exportContentType("md")};
    request.payload = FileExportRequest::Text{transcript};
    request.successMessage = "Exported " + lowerLabel + " transcript";
    request.failureStatusMessage = "Transcript export failed";
    request.failureErrorPrefix = "Failed to export transcript";
    return request;
}

std::optional<FileExportRequest> AppStore::makeSessionAudioExportRequest(const quill::UUID& id) {
    auto record = history_.record(id);
    auto path = record ? quill::trimmingWhitespaceAndNewlines(record->audioFilePath.value_or("")) : std::string();
    if (path.empty()) {
        setStatusMessage("No session audio saved for this record");
        return std::nullopt;
    }
    std::error_code error;
    if (!fs::exists(path, error)) {
        setStatusMessage("Session audio file is missing");
        return std::nullopt;
    }
    auto extension = quill::trimmingWhitespaceAndNewlines(fs::path(path).extension().string());
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    extension = quill::trimmingWhitespaceAndNewlines(extension);
    if (extension.empty()) extension = "wav";
    FileExportRequest request;
    request.title = "Export Session Audio";
    request.suggestedFileName = exportFileNamePart(baseName(*record)) + "-" + exportTimestamp(record->createdAt) + "." + extension;
    request.allowedContentTypes = {exportContentType(extension)};
    request.payload = FileExportRequest::CopyFile{path};
    request.successMessage = "Exported session audio";
    request.failureStatusMessage = "Audio export failed";
    request.failureErrorPrefix = "Failed to export session audio";
    return request;
}

asio::awaitable<void> AppStore::performFileExport(FileExportRequest request, fs::path destination) {
    auto operations = services_.fileExportOperations ? *services_.fileExportOperations : FileExportOperations::standard();
    std::weak_ptr<AppStore> weak = weak_from_this();
    // A long audio copy must not hold the window: the file work runs on a worker.
    auto write = [payload = request.payload, destination, operations]() -> asio::awaitable<std::optional<std::string>> {
        try {
            if (auto* text = std::get_if<FileExportRequest::Text>(&payload))
                writeTextAtomically(text->text, destination);
            else
                copyReplacing(std::get<FileExportRequest::CopyFile>(payload).source, destination, operations);
        } catch (...) {
            co_return userDescription(std::current_exception());
        }
        co_return std::nullopt;
    };
    auto task = quill::spawn(write);
    auto failure = co_await task.value();
    auto store = weak.lock();
    if (!store) co_return;
    if (failure) {
        store->mutateState([&](AppRuntimeState& s) { s.lastError = request.failureErrorPrefix + ": " + *failure; });
        store->setStatusMessage(request.failureStatusMessage);
        co_return;
    }
    store->setStatusMessage(request.successMessage);
}

void AppStore::deleteHistoryRecord(const quill::UUID& id) {
    history_.removeRecord(id);
    setStatusMessage("Deleted history record");
    auto historyStore = services_.sessionHistoryStore;
    auto audioStore = services_.sessionAudioStore;
    schedulePersistenceTask(
        id,
        [historyStore, audioStore, id]() -> asio::awaitable<void> {
            co_await historyStore->deleteSession(id);
            if (audioStore) co_await audioStore->removeAudioFiles(id);
        },
        "Failed to delete history record", true);
}

namespace {

// Removes each listed file (only inside the Recordings folder; others stay and are logged) and the
// session's own files.
asio::awaitable<void> removeListedAudio(std::shared_ptr<SessionAudioCleaning> audioStore,
                                        std::vector<SessionAudioFileReference> references) {
    if (!audioStore) co_return;
    for (const auto& reference : references) {
        try {
            co_await audioStore->deleteAudioFile(reference.path);
        } catch (...) {
        }
        co_await audioStore->removeAudioFiles(reference.sessionID);
    }
}

} // namespace

std::optional<quill::Task<void>> AppStore::cleanAudioHistoryFiles() {
    std::weak_ptr<AppStore> weak = weak_from_this();
    auto historyStore = services_.sessionHistoryStore;
    auto audioStore = services_.sessionAudioStore;
    return quill::spawn(quill::mainExecutor(), [weak, historyStore, audioStore]() -> asio::awaitable<void> {
        std::vector<SessionAudioFileReference> references;
        try {
            references = co_await historyStore->listAudioFiles();
        } catch (...) {
            auto description = userDescription(std::current_exception());
            if (auto store = weak.lock())
                store->mutateState([&](AppRuntimeState& s) { s.lastError = "Failed to clean audio history: " + description; });
            co_return;
        }
        if (references.empty()) {
            if (auto store = weak.lock()) store->setStatusMessage("No audio history files to clean");
            co_return;
        }
        if (auto store = weak.lock()) {
            store->history_.clearAudioReferences();
            store->setStatusMessage("Cleaning audio history files...");
        }
        co_await removeListedAudio(audioStore, references);
        try {
            co_await historyStore->clearAudioFileColumns();
        } catch (...) {
        }
        if (auto store = weak.lock()) {
            store->setStatusMessage("Cleaned audio history files");
            store->refreshHistory();
        }
    });
}

std::optional<quill::Task<void>> AppStore::cleanAllHistory() {
    if (history_.overviewTotals().sessionCount == 0 && history_.records().empty()) {
        setStatusMessage("No history to clean");
        return std::nullopt;
    }
    history_.resetAfterDeleteAll();
    setStatusMessage("Cleaning all history...");
    std::weak_ptr<AppStore> weak = weak_from_this();
    auto historyStore = services_.sessionHistoryStore;
    auto audioStore = services_.sessionAudioStore;
    return quill::spawn(quill::mainExecutor(), [weak, historyStore, audioStore]() -> asio::awaitable<void> {
        std::vector<SessionAudioFileReference> references;
        try {
            references = co_await historyStore->listAudioFiles();
        } catch (...) {
        }
        co_await removeListedAudio(audioStore, references);
        if (audioStore) co_await audioStore->deleteAllRecordings();
        std::optional<std::string> failure;
        try {
            co_await historyStore->deleteAll();
        } catch (...) {
            failure = userDescription(std::current_exception());
        }
        auto store = weak.lock();
        if (!store) co_return;
        if (failure) {
            store->mutateState([&](AppRuntimeState& s) { s.lastError = "Failed to clear history: " + *failure; });
            store->setStatusMessage("History cleanup failed");
        } else {
            store->setStatusMessage("Cleaned all history");
        }
        store->refreshHistory();
    });
}

void AppStore::setUpdateAvailability(std::string version, std::string displayVersion, bool isSkipped) {
    mutateState([&](AppRuntimeState& s) {
        s.updateAvailability = UpdateAvailabilityState{std::move(version), std::move(displayVersion), isSkipped};
    });
}

void AppStore::clearUpdateAvailability(std::optional<std::string> version) {
    const auto& current = state_.updateAvailability;
    if (version && (!current || current->version != *version)) return;
    mutateState([](AppRuntimeState& s) { s.updateAvailability.reset(); });
}

} // namespace quillmere
