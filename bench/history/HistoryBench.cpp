// Fills a history database with generated sessions and prints median timings of a full-text search, a first
// page and the seven-day dashboard read, each beside the same read on an unindexed copy of the data.
//
//   history_bench [sessions] [runs]     defaults: 100000 sessions, 5 runs
//
// Output lines are key=value; the ratios are indexed time over scan time (lower is better; the search
// target is <= 0.05).

#include <algorithm>
#include <ctime>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "Platform/Foundation/Calendar.hpp"
#include "QuillmereApp/History/SessionHistoryStoreCore.hpp"

using namespace quillmere;

namespace {

double seconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double medianOf(int runs, const std::function<void()>& work) {
    work(); // warm the page cache and the statement paths
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(seconds(work));
    return median(times);
}

void execute(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), error ? error : "?");
        std::exit(1);
    }
}

// Generated dictation text: common words, with a rare marker phrase in about one session in 2000.
void fill(const std::filesystem::path& path, int sessions) {
    { SessionHistoryStoreCore(path, false).prepareDatabase(); } // the tables, as the application makes them
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const std::vector<std::string> words = {
        "the", "meeting", "notes", "please", "send", "report", "today", "tomorrow", "project", "update",
        "client", "call", "review", "draft", "email", "schedule", "team", "design", "budget", "plan",
        "numbers", "quarter", "follow", "up", "with", "about", "and", "for", "next", "week", "café", "Straße"};
    const std::vector<const char*> profiles = {"Work", "Home", "Email", "Notes", "Code"};
    const std::vector<const char*> languages = {"en", "de", "fr", "es", "auto"};
    const std::vector<const char*> statuses = {"completed", "completed", "completed", "failed", "cancelled"};
    std::mt19937 random(42);
    const double now = static_cast<double>(std::time(nullptr));

    execute(db, "BEGIN IMMEDIATE TRANSACTION");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO sessions (id, input_type, created_at, profile_name, model_id, raw_transcript, "
                       "processed_transcript, raw_word_count, processed_word_count, duration_seconds, status, "
                       "language_code, latency) VALUES (?, 'recording', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)",
                       -1, &insert, nullptr);
    for (int i = 0; i < sessions; ++i) {
        int count = 12 + static_cast<int>(random() % 30);
        std::string text;
        for (int w = 0; w < count; ++w) {
            if (!text.empty()) text += ' ';
            text += words[random() % words.size()];
        }
        if (random() % 2000 == 0) text += " zephyr quarterly offsite";
        std::string id = UUID().uuidString();
        std::string model = "model-" + std::to_string(random() % 4);
        sqlite3_reset(insert);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 2, now - (random() % (400 * 86400)));
        sqlite3_bind_text(insert, 3, profiles[random() % profiles.size()], -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, model.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 6, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 7, count);
        sqlite3_bind_int(insert, 8, count);
        sqlite3_bind_double(insert, 9, count * 0.4);
        sqlite3_bind_text(insert, 10, statuses[random() % statuses.size()], -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 11, languages[random() % languages.size()], -1, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) {
            std::fprintf(stderr, "insert failed: %s\n", sqlite3_errmsg(db));
            std::exit(1);
        }
    }
    sqlite3_finalize(insert);
    execute(db, "COMMIT TRANSACTION");
    sqlite3_close(db);
}

} // namespace

int main(int argc, char** argv) {
    const int sessions = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    auto folder = std::filesystem::temp_directory_path() / ("quill-history-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto indexedPath = folder / "indexed.sqlite";
    auto scanPath = folder / "scan.sqlite";

    double fillSeconds = seconds([&] { fill(indexedPath, sessions); });
    std::filesystem::copy_file(indexedPath, scanPath);

    SessionHistoryStoreCore indexed(indexedPath, true);
    double indexBuildSeconds = seconds([&] { indexed.prepareDatabase(); }); // first open builds the index
    if (!indexed.isSearchIndexActive()) {
        std::fprintf(stderr, "the full-text index could not be set up\n");
        return 1;
    }
    // The copy: no full-text index and none of the table's indexes, so every read scans.
    SessionHistoryStoreCore scan(scanPath, false);
    scan.prepareDatabase();
    {
        sqlite3* db = nullptr;
        sqlite3_open(scanPath.c_str(), &db);
        execute(db, "DROP INDEX sessions_profile_id_idx; DROP INDEX sessions_status_idx; "
                    "DROP INDEX sessions_created_at_id_idx");
        sqlite3_close(db);
    }

    HistoryFilterState filter;
    filter.searchText = "Quarterly Offsite";
    const HistoryQuery search(filter);
    const HistoryQuery everything;
    const HistoryDashboardQuery dashboard(DashboardStatisticsRange::sevenDays, quill::Calendar::current(),
                                          static_cast<double>(std::time(nullptr)));

    std::int64_t found = 0;
    double searchIndexed = medianOf(runs, [&] { found = indexed.count(search); indexed.fetchPage(search, 30, std::nullopt); });
    double searchScan = medianOf(runs, [&] { scan.count(search); scan.fetchPage(search, 30, std::nullopt); });
    double pageIndexed = medianOf(runs, [&] { indexed.fetchPage(everything, 30, std::nullopt); });
    double pageScan = medianOf(runs, [&] { scan.fetchPage(everything, 30, std::nullopt); });
    double dashboardIndexed = medianOf(runs, [&] { indexed.dashboardAggregates(dashboard); });
    double dashboardScan = medianOf(runs, [&] { scan.dashboardAggregates(dashboard); });

    std::printf("sessions=%d\nruns=%d\nfill_s=%.3f\nindex_build_s=%.3f\nsearch_matches=%lld\n", sessions, runs,
                fillSeconds, indexBuildSeconds, static_cast<long long>(found));
    std::printf("search_ms=%.3f\nsearch_scan_ms=%.3f\nsearch_vs_scan=%.4f\n", searchIndexed * 1e3, searchScan * 1e3,
                searchIndexed / searchScan);
    std::printf("first_page_ms=%.3f\nfirst_page_scan_ms=%.3f\nfirst_page_vs_scan=%.4f\n", pageIndexed * 1e3,
                pageScan * 1e3, pageIndexed / pageScan);
    std::printf("dashboard_ms=%.3f\ndashboard_scan_ms=%.3f\ndashboard_vs_scan=%.4f\n", dashboardIndexed * 1e3,
                dashboardScan * 1e3, dashboardIndexed / dashboardScan);

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
