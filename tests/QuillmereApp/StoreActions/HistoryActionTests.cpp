// History record actions on a temporary database and Recordings folder: copies, export requests and
// exports, deletion, audio clean-up and clearing, with the real history and session audio stores.
#include <ctime>
#include <fstream>

#include <gtest/gtest.h>

#include "../Store/ObserverLog.hpp"
#include "Platform/Audio/AudioFileReader.hpp"
#include "Platform/Foundation/Calendar.hpp"
#include "QuillmereApp/Services/Audio/AudioFileUtilities.hpp"
#include "StoreActionsSupport.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing::ActionsHarness;

// Passes everything to the harness's store; deletions fail while `failingDeletes` is set.
class DeletionFailures final : public SessionHistoryPersisting {
public:
    explicit DeletionFailures(std::shared_ptr<SessionHistoryPersisting> real) : real_(std::move(real)) {}
    asio::awaitable<void> insert(SessionRecord r) override { return real_->insert(std::move(r)); }
    asio::awaitable<void> updateDeliveryStatus(UUID id, std::string s) override { return real_->updateDeliveryStatus(id, std::move(s)); }
    asio::awaitable<void> deleteSession(UUID id) override {
        if (failingDeletes) throw SQLiteStoreError::step("database is locked");
        return real_->deleteSession(id);
    }
    asio::awaitable<void> deleteAll() override { return real_->deleteAll(); }
    asio::awaitable<void> clearAudioFileColumns() override { return real_->clearAudioFileColumns(); }
    asio::awaitable<HistoryPage> fetchPage(HistoryQuery q, int n, std::optional<HistoryPageCursor> c) override {
        ++pageReads;
        return real_->fetchPage(std::move(q), n, std::move(c));
    }
    asio::awaitable<std::int64_t> count(HistoryQuery q) override { return real_->count(std::move(q)); }
    asio::awaitable<HistoryDistinctFilterValues> distinctFilterValues() override { return real_->distinctFilterValues(); }
    asio::awaitable<std::optional<RecordingTrace>> recordingTrace(UUID id) override { return real_->recordingTrace(id); }
    asio::awaitable<std::vector<SessionAudioFileReference>> listAudioFiles() override { return real_->listAudioFiles(); }
    asio::awaitable<HistoryOverviewTotals> overviewTotals() override { return real_->overviewTotals(); }
    asio::awaitable<HistoryDashboardAggregates> dashboardAggregates(HistoryDashboardQuery q) override {
        return real_->dashboardAggregates(std::move(q));
    }
    bool failingDeletes = false;
    int pageReads = 0;

private:
    std::shared_ptr<SessionHistoryPersisting> real_;
};

// 4 March 2025, 09:15:02 in the local time zone.
double fourthOfMarchMorning() {
    std::tm local{};
    local.tm_year = 125;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 9;
    local.tm_min = 15;
    local.tm_sec = 2;
    local.tm_isdst = -1;
    return static_cast<double>(std::mktime(&local));
}

struct HistoryActions : ::testing::Test {
    void SetUp() override { t.load(testing::twoProfileConfig()); }

    SessionRecord record(std::optional<std::string> profileName, std::string raw, std::string processed,
                         std::optional<std::string> audioPath = std::nullopt) {
        SessionRecord r;
        r.id = quill::UUID();
        r.createdAt = fourthOfMarchMorning();
        r.profileName = std::move(profileName);
        r.modelID = "Brookworks/parakeet-tdt-0.6b-v3-coreml";
        r.rawTranscript = std::move(raw);
        r.processedTranscript = std::move(processed);
        r.audioFilePath = std::move(audioPath);
        if (r.audioFilePath) r.audioByteCount = 10;
        return r;
    }
    // Stores the rows and loads them into the history list.
    void store(const std::vector<SessionRecord>& rows) {
        auto real = t.h.history->real();
        for (const auto& row : rows)
            t.await<void>([real, row]() { return real->insert(row); });
        t.store->refreshHistory();
        t.h.settle();
    }
    fs::path recordings() { return t.recordingsRoot / "Recordings"; }
    void exportTo(const FileExportRequest& request, const fs::path& destination) {
        auto store = t.store;
        t.await<void>([store, request, destination]() { return store->performFileExport(request, destination); });
    }
    fs::path writeFile(const fs::path& path, const std::string& bytes = "audio") {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    const std::string& status() { return t.store->state().statusMessage; }
    // The deletion runs on the database and audio actors and ends with a reload of the list.
    void waitForReloadAfterDeletion() {
        const auto removed = t.store->history().listRevision();
        ASSERT_TRUE(t.h.main->runUntil([&] { return t.store->history().listRevision() > removed; }));
        t.h.settle();
    }
    void runToEnd(std::optional<quill::Task<void>> task) {
        ASSERT_TRUE(task);
        ASSERT_TRUE(t.h.main->runUntil([&] { return task->isDone(); }));
        t.h.settle();
    }

    std::shared_ptr<DeletionFailures> history;
    ActionsHarness t{nullptr, [this](AppServices& s) {
        history = std::make_shared<DeletionFailures>(s.sessionHistoryStore);
        s.sessionHistoryStore = history;
    }};
};

TEST_F(HistoryActions, CopiesNeedText) {
    auto empty = record("Notes", "raw words", "");
    auto spaces = record("Notes", "   ", "done");
    store({empty, spaces});

    t.store->copyProcessedTranscript(empty.id);
    t.store->copyRawTranscript(quill::UUID());
    t.h.settle();
    EXPECT_TRUE(t.pasteboard->writes.empty());
    EXPECT_EQ(status(), "Ready");

    t.store->copyRawTranscript(spaces.id);
    t.h.settle();
    EXPECT_EQ(t.pasteboard->writes, std::vector<std::string>{"   "});
    EXPECT_EQ(status(), "Copied raw transcript");

    t.store->copyTextToPasteboard("", "Copied");
    t.store->copyTextToPasteboard(" ", "Copied latest");
    t.h.settle();
    EXPECT_EQ(t.pasteboard->writes.back(), " ");
    EXPECT_EQ(status(), "Copied latest");

    RecordingTrace trace;
    trace.finalPath = "fastChunk";
    t.store->copyRecordingDetails(trace);
    t.h.settle();
    EXPECT_EQ(t.pasteboard->writes.back(), trace.encodedText(true));
    EXPECT_NE(t.pasteboard->writes.back().find("\n  \""), std::string::npos);
    EXPECT_EQ(status(), "Copied recording details");
}

TEST_F(HistoryActions, ExportNames) {
    struct Case {
        std::optional<std::string> profileName;
        std::string audioName;
        std::string transcriptFile;
        std::string audioFile;
    };
    const std::vector<Case> cases{
        {"Notes", "a.m4a", "Notes-2025-03-04-091502-Raw.md", "Notes-2025-03-04-091502.m4a"},
        {"a/b:c", "b.m4a", "a-b-c-2025-03-04-091502-Raw.md", "a-b-c-2025-03-04-091502.m4a"},
        {std::nullopt, "c.wav", "Session-2025-03-04-091502-Raw.md", "Session-2025-03-04-091502.wav"},
        {"  . Team\tNotes. ", "noextension", "Team-Notes-2025-03-04-091502-Raw.md", "Team-Notes-2025-03-04-091502.wav"},
    };
    for (const auto& c : cases) {
        auto row = record(c.profileName, "raw", "clean", writeFile(recordings() / c.audioName).string());
        store({row});
        auto transcript = t.store->makeTranscriptExportRequest(row.id, HistoryTranscriptKind::raw, "Raw");
        ASSERT_TRUE(transcript);
        EXPECT_EQ(transcript->suggestedFileName, c.transcriptFile);
        auto audio = t.store->makeSessionAudioExportRequest(row.id);
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->suggestedFileName, c.audioFile);
    }
    auto row = record("Notes", "raw", "clean", writeFile(recordings() / "d.m4a").string());
    store({row});
    auto transcript = *t.store->makeTranscriptExportRequest(row.id, HistoryTranscriptKind::processed, "Cleaned");
    EXPECT_EQ(transcript.title, "Export Cleaned Transcript");
    EXPECT_EQ(transcript.successMessage, "Exported cleaned transcript");
    EXPECT_EQ(transcript.allowedContentTypes, std::vector<std::string>{"text/markdown"});
    EXPECT_EQ(std::get<FileExportRequest::Text>(transcript.payload).text, "clean");
    auto audio = *t.store->makeSessionAudioExportRequest(row.id);
    EXPECT_EQ(audio.allowedContentTypes, std::vector<std::string>{"audio/mp4"});
    EXPECT_EQ(std::get<FileExportRequest::CopyFile>(audio.payload).source, recordings() / "d.m4a");
}

TEST_F(HistoryActions, RequestsThatCannotBeMade) {
    auto blank = record("Notes", " \n\t", "clean");
    auto gone = record("Notes", "raw", "clean", (recordings() / "gone.m4a").string());
    auto spacesPath = record("Notes", "raw", "clean", std::string("  "));
    store({blank, gone, spacesPath});

    t.store->mutateState([](AppRuntimeState& s) { s.statusMessage = "Ready"; });
    EXPECT_FALSE(t.store->makeTranscriptExportRequest(quill::UUID(), HistoryTranscriptKind::raw, "Raw"));
    EXPECT_EQ(status(), "Ready");
    EXPECT_FALSE(t.store->makeTranscriptExportRequest(blank.id, HistoryTranscriptKind::raw, "Raw"));
    EXPECT_EQ(status(), "No raw transcript stored for this record");
    EXPECT_FALSE(t.store->makeSessionAudioExportRequest(blank.id));
    EXPECT_EQ(status(), "No session audio saved for this record");
    EXPECT_FALSE(t.store->makeSessionAudioExportRequest(spacesPath.id));
    EXPECT_EQ(status(), "No session audio saved for this record");
    EXPECT_FALSE(t.store->makeSessionAudioExportRequest(gone.id));
    EXPECT_EQ(status(), "Session audio file is missing");
}

TEST_F(HistoryActions, ExportsReplaceWhatIsThereAndReportFailures) {
    auto row = record("Notes", "raw words", "clean", writeFile(recordings() / "e.m4a", "new audio").string());
    store({row});
    quill::testing::TempDir out{"store-actions-export-"};

    auto transcript = *t.store->makeTranscriptExportRequest(row.id, HistoryTranscriptKind::raw, "Raw");
    writeFile(out / "notes.md", "old text that is longer");
    exportTo(transcript, out / "notes.md");
    EXPECT_EQ(status(), "Exported raw transcript");
    std::ifstream text(out / "notes.md");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}), "raw words");
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);

    auto audio = *t.store->makeSessionAudioExportRequest(row.id);
    writeFile(out / "notes.m4a", "old");
    exportTo(audio, out / "notes.m4a");
    EXPECT_EQ(status(), "Exported session audio");
    EXPECT_EQ(fs::file_size(out / "notes.m4a"), 9u);

    // A destination that cannot be removed: a folder with something inside.
    writeFile(out / "blocked.m4a" / "inside");
    exportTo(audio, out / "blocked.m4a");
    EXPECT_EQ(status(), "Audio export failed");
    ASSERT_TRUE(t.store->state().lastError);
    EXPECT_TRUE(t.store->state().lastError->starts_with("Failed to export session audio: ")) << *t.store->state().lastError;
}

// Copies that break part-way through, after writing some bytes; the rename is the standard one.
struct BreakingCopies {
    bool failing = false;
    FileExportOperations operations() {
        auto standard = FileExportOperations::standard();
        return {[this, standard](const fs::path& source, const fs::path& destination) {
                    if (!failing) return standard.copyFile(source, destination);
                    std::ofstream(destination, std::ios::binary) << "half";
                    throw fs::filesystem_error("Unable to copy the file", source, destination,
                                               std::make_error_code(std::errc::no_space_on_device));
                },
                standard.replace};
    }
};

TEST(HistoryExportFailure, ABrokenCopyKeepsTheFileThatWasThere) {
    BreakingCopies copies;
    copies.failing = true;
    ActionsHarness t{nullptr, [&](AppServices& s) { s.fileExportOperations = copies.operations(); }};
    t.load(testing::twoProfileConfig());
    quill::testing::TempDir out{"store-actions-broken-copy-"};
    auto source = out / "source.m4a";
    std::ofstream(source, std::ios::binary) << "recorded audio";
    SessionRecord row;
    row.id = quill::UUID();
    row.createdAt = fourthOfMarchMorning();
    row.modelID = "m";
    row.audioFilePath = source.string();
    auto real = t.h.history->real();
    t.await<void>([real, row]() { return real->insert(row); });
    t.store->refreshHistory();
    t.h.settle();

    auto destination = out / "kept.m4a";
    std::ofstream(destination, std::ios::binary) << "the user's own file";
    auto request = *t.store->makeSessionAudioExportRequest(row.id);
    auto store = t.store;
    t.await<void>([store, request, destination]() { return store->performFileExport(request, destination); });

    EXPECT_EQ(t.store->state().statusMessage, "Audio export failed");
    ASSERT_TRUE(t.store->state().lastError);
    EXPECT_TRUE(t.store->state().lastError->starts_with("Failed to export session audio: ")) << *t.store->state().lastError;
    std::ifstream kept(destination, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's own file");
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 2) << "no partial copy left";

    copies.failing = false;
    t.await<void>([store, request, destination]() { return store->performFileExport(request, destination); });
    EXPECT_EQ(t.store->state().statusMessage, "Exported session audio");
    std::ifstream replaced(destination, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(replaced), {}), "recorded audio");
}

TEST_F(HistoryActions, ARecordThatCannotBeDeletedComesBack) {
    auto kept = record("Notes", "one", "one");
    auto deleted = record("Notes", "two", "two", writeFile(recordings() / "gone-soon.m4a").string());
    store({kept, deleted});
    ASSERT_EQ(t.store->history().records().size(), 2u);

    history->failingDeletes = true;
    t.store->deleteHistoryRecord(kept.id);
    EXPECT_EQ(t.store->history().records().size(), 1u);
    EXPECT_EQ(status(), "Deleted history record");
    waitForReloadAfterDeletion();
    EXPECT_EQ(t.store->history().records().size(), 2u);
    ASSERT_TRUE(t.store->state().lastError);
    EXPECT_TRUE(t.store->state().lastError->starts_with("Failed to delete history record: "));

    history->failingDeletes = false;
    t.store->deleteHistoryRecord(kept.id);
    waitForReloadAfterDeletion();
    ASSERT_EQ(t.store->history().records().size(), 1u);
    EXPECT_EQ(t.store->history().records()[0].id, deleted.id);
    EXPECT_EQ(t.h.historyRows().size(), 1u);
}

TEST_F(HistoryActions, CleaningAudioWithNoFilesReadsNothing) {
    store({record("Notes", "one", "one")});
    auto reads = history->pageReads;
    runToEnd(t.store->cleanAudioHistoryFiles());
    EXPECT_EQ(status(), "No audio history files to clean");
    EXPECT_EQ(history->pageReads, reads);
}

TEST_F(HistoryActions, CleaningAudioLeavesFilesOutsideRecordings) {
    quill::testing::TempDir elsewhere{"store-actions-outside-"};
    auto outside = writeFile(elsewhere / "keep.m4a");
    auto inside = writeFile(recordings() / "inside.m4a");
    // A link inside Recordings that points out is removed as a link; its target stays.
    fs::create_symlink(outside, recordings() / "link.m4a");
    store({record("Notes", "a", "a", outside.string()), record("Notes", "b", "b", inside.string()),
           record("Notes", "c", "c", (recordings() / "link.m4a").string())});

    runToEnd(t.store->cleanAudioHistoryFiles());
    EXPECT_EQ(status(), "Cleaned audio history files");
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(inside));
    EXPECT_FALSE(fs::exists(fs::symlink_status(recordings() / "link.m4a")));
    for (const auto& row : t.h.historyRows()) EXPECT_FALSE(row.audioFilePath) << row.rawTranscript;
    for (const auto& row : t.store->history().records()) EXPECT_FALSE(row.audioByteCount);
}

TEST_F(HistoryActions, ClearingHistory) {
    t.store->mutateState([](AppRuntimeState& s) { s.statusMessage = "Ready"; });
    EXPECT_FALSE(t.store->cleanAllHistory());
    EXPECT_EQ(status(), "No history to clean");

    auto audio = writeFile(recordings() / "x.m4a");
    writeFile(recordings() / "stray.wav");
    writeFile(recordings() / ".hidden");
    store({record("Notes", "a", "a", audio.string()), record(std::nullopt, "b", "b")});
    testing::StatusLog statuses(t.store);
    runToEnd(t.store->cleanAllHistory());
    EXPECT_EQ(statuses.lines, (std::vector<std::string>{"Cleaning all history...", "Cleaned all history"}));
    EXPECT_TRUE(t.h.historyRows().empty());
    EXPECT_TRUE(t.store->history().records().empty());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(recordings())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{".hidden"});
}

TEST_F(HistoryActions, RealSessionAudioIsExportedWholeAndCleanedAway) {
    // A recording persisted by the session audio store as <UUID>.m4a, as a finished session leaves it.
    quill::testing::TempDir work{"store-actions-audio-"};
    std::vector<float> samples(16000 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    writeMonoSamplesToAudioFile(samples, work / "take.wav", 16000);
    const auto id = quill::UUID();
    auto audioStore = t.audio;
    auto persisted = t.await<SessionAudioFile>([audioStore, source = work / "take.wav", id]() {
        return audioStore->persistSessionAudio(source, id);
    });
    ASSERT_EQ(fs::path(persisted.path), recordings() / (id.uuidString() + ".m4a"));
    auto row = record("Notes", "raw", "clean", persisted.path);
    row.id = id;
    store({row});

    auto request = t.store->makeSessionAudioExportRequest(id);
    ASSERT_TRUE(request);
    exportTo(*request, work / request->suggestedFileName);
    EXPECT_EQ(status(), "Exported session audio");
    quill::audio::AudioFileReader original(fs::path(persisted.path));
    quill::audio::AudioFileReader exported(work / request->suggestedFileName);
    EXPECT_EQ(exported.length(), original.length());
    EXPECT_GT(exported.length(), 0);

    runToEnd(t.store->cleanAudioHistoryFiles());
    EXPECT_FALSE(fs::exists(fs::path(persisted.path)));
    ASSERT_EQ(t.h.historyRows().size(), 1u);
    EXPECT_FALSE(t.h.historyRows()[0].audioFilePath);
    EXPECT_FALSE(t.h.historyRows()[0].audioByteCount);
    EXPECT_TRUE(fs::exists(work / request->suggestedFileName));
}

TEST_F(HistoryActions, UpdateNoticeIsClearedOnlyForItsVersion) {
    testing::ObserverLog<AppStore> observed(*t.store);
    t.store->setUpdateAvailability("1.5", "1.5 (42)", false);
    t.store->setUpdateAvailability("1.5", "1.5 (42)", false);
    EXPECT_EQ(observed.count(AppStoreProperty::state), 2);
    t.store->clearUpdateAvailability("1.4");
    EXPECT_TRUE(t.store->state().updateAvailability);
    t.store->clearUpdateAvailability("1.5");
    EXPECT_FALSE(t.store->state().updateAvailability);
    t.store->setUpdateAvailability("1.5", "1.5", true);
    t.store->clearUpdateAvailability(std::nullopt);
    EXPECT_FALSE(t.store->state().updateAvailability);
    EXPECT_EQ(observed.count(AppStoreProperty::state), 5);
    t.store->clearUpdateAvailability("1.5");
    EXPECT_EQ(observed.count(AppStoreProperty::state), 5);
}

} // namespace
} // namespace quillmere

namespace quillmere {
namespace {

TEST(ExportFileNames, TimestampsKeepPosixDigitsInAnyLocale) {
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("ar_EG"), status);
    // 2025-03-04 08:15:02 UTC is 09:15:02 in Berlin.
    auto text = quill::Calendar::withTimeZone("Europe/Berlin").posixFormatted(1741076102, "yyyy-MM-dd-HHmmss");
    icu::Locale::setDefault(saved, status);
    EXPECT_EQ(text, "2025-03-04-091502");
}

TEST(ExportFileNames, NamePartsAndContentTypes) {
    const std::vector<std::pair<std::string, std::string>> names{
        {"a/b:c", "a-b-c"}, {"  ..  ", "Session"}, {"x\\y?z%w*v|u\"t<s>r", "x-y-z-w-v-u-t-s-r"},
        {"line\nbreak", "line-break"}, {"Caf\u00e9 notes.", "Caf\u00e9 notes"}, {"a\u2028b", "a-b"},
    };
    for (const auto& [given, expected] : names) EXPECT_EQ(exportFileNamePart(given), expected) << given;
    const std::vector<std::pair<std::string, std::string>> types{
        {"md", "text/markdown"}, {"M4A", "audio/mp4"}, {"wav", "audio/wav"}, {"", "audio/wav"}, {"ogg", "audio/ogg"},
    };
    for (const auto& [extension, type] : types) EXPECT_EQ(exportContentType(extension), type) << extension;
}

} // namespace
} // namespace quillmere
