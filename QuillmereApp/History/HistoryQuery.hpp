#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Calendar.hpp"
#include "QuillmereApp/History/SessionRecord.hpp"

namespace quillmere {

// Which language the history list shows: any, one trimmed code, or sessions without one.
struct HistoryLanguageFilter {
    enum class Kind { all, code, none };
    Kind kind = Kind::all;
    std::string value;

    static HistoryLanguageFilter all() { return {}; }
    static HistoryLanguageFilter code(std::string code) { return {Kind::code, std::move(code)}; }
    static HistoryLanguageFilter none() { return {Kind::none, {}}; }
    friend bool operator==(const HistoryLanguageFilter&, const HistoryLanguageFilter&) = default;
};

// Which profile the history list shows: any, one trimmed name, or sessions without one.
struct HistoryProfileFilter {
    enum class Kind { all, named, none };
    Kind kind = Kind::all;
    std::string value;

    static HistoryProfileFilter all() { return {}; }
    static HistoryProfileFilter named(std::string name) { return {Kind::named, std::move(name)}; }
    static HistoryProfileFilter none() { return {Kind::none, {}}; }
    friend bool operator==(const HistoryProfileFilter&, const HistoryProfileFilter&) = default;
};

struct HistoryStatusFilter {
    std::optional<SessionRecordStatus> status; // none: any status

    static HistoryStatusFilter all() { return {}; }
    static HistoryStatusFilter value(SessionRecordStatus status) { return {status}; }
    friend bool operator==(const HistoryStatusFilter&, const HistoryStatusFilter&) = default;
};

struct HistoryFilterOptions;

// What the user chose on the history page; the search text exactly as typed.
struct HistoryFilterState {
    std::string searchText;
    HistoryLanguageFilter language;
    HistoryProfileFilter profile;
    HistoryStatusFilter status;

    // Choices the options no longer offer fall back to all; the search text stays.
    HistoryFilterState normalized(const HistoryFilterOptions& options) const;
    friend bool operator==(const HistoryFilterState&, const HistoryFilterState&) = default;
};

// The choices the history page offers.
struct HistoryFilterOptions {
    std::vector<HistoryLanguageFilter> languageFilters;
    std::vector<HistoryProfileFilter> profileFilters;
    std::vector<HistoryStatusFilter> statusFilters;

    static const HistoryFilterOptions& empty();
    // From the stored distinct trimmed values (none for a missing or blank one).
    static HistoryFilterOptions make(const std::vector<std::optional<std::string>>& languageCodes,
                                     const std::vector<std::optional<std::string>>& profileNames);
    friend bool operator==(const HistoryFilterOptions&, const HistoryFilterOptions&) = default;
};

// The normalized request of one list read or count.
struct HistoryQuery {
    std::optional<std::string> searchText;
    std::vector<SessionRecordStatus> searchMatchingStatuses;
    HistoryLanguageFilter language;
    HistoryProfileFilter profile;
    std::optional<SessionRecordStatus> status;
    std::optional<double> createdOnOrAfter; // seconds since 1970, inclusive

    HistoryQuery() = default;
    explicit HistoryQuery(const HistoryFilterState& filter, std::optional<double> createdOnOrAfter = std::nullopt);
    friend bool operator==(const HistoryQuery&, const HistoryQuery&) = default;
};

// Where the next page starts: the stored created_at and id of the last row of a page.
struct HistoryPageCursor {
    double createdAt = 0;
    std::string id;
    friend bool operator==(const HistoryPageCursor&, const HistoryPageCursor&) = default;
};

struct HistoryOverviewTotals {
    std::int64_t sessionCount = 0;
    std::int64_t processedWordCount = 0;
    double durationSeconds = 0;
    std::int64_t audioByteCount = 0;
    bool hasAudioFiles = false;
    friend bool operator==(const HistoryOverviewTotals&, const HistoryOverviewTotals&) = default;
};

// Trimmed and lower-cased in the current locale; none when nothing is left.
std::optional<std::string> normalizedHistorySearchText(std::string_view text);
// Trimmed of white space and line breaks; none when nothing is left.
std::optional<std::string> trimmedNonEmptyString(std::string_view text);

// "0 min" for zero, negative or NaN; minutes and seconds below an hour, hours and minutes from then on.
std::string formatSessionDuration(double seconds);
// Decimal kilobytes, megabytes or gigabytes; "0 KB" below one byte.
std::string formatHistoryByteCount(std::int64_t byteCount);
// "Today", "Yesterday" or the weekday, abbreviated month and day.
std::string historyDayTitle(double date, const quill::Calendar& calendar, double now);

} // namespace quillmere
