#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Calendar.hpp"
#include "QuillmereApp/History/HistoryState.hpp"
#include "QuillmereApp/Pages/Kit/KitTokens.hpp"

namespace quillmere {

// The texts and rules of the history page, apart from its widgets. Main thread only.

inline constexpr const char* kHistoryEmptyTitle = "No History Yet";
inline constexpr const char* kHistoryEmptyDescription = "Completed and failed transcription sessions will appear here.";
inline constexpr const char* kHistoryNoMatchTitle = "No Matching Sessions";
inline constexpr const char* kHistoryNoMatchDescription = "Try a different search term or filter.";
inline constexpr const char* kHistoryNoMatchList = "No sessions match these filters.";

struct HistoryConfirmation {
    std::string title;
    std::string message;
    std::string destructiveButton;
};
const HistoryConfirmation& cleanAudioConfirmation();
const HistoryConfirmation& cleanAllConfirmation();

// "<n> sessions · <n> words · <duration> recorded", then " · <size> audio" when audio files exist.
std::string historyToolbarSubtitle(const HistoryOverviewTotals& totals);
// "Showing N of M", M never below N.
std::string historyFooterText(std::int64_t loadedCount, std::int64_t filteredCount);

std::string historyProfileFilterLabel(const HistoryProfileFilter& filter);
std::string historyLanguageFilterLabel(const HistoryLanguageFilter& filter);
std::string historyStatusFilterLabel(const HistoryStatusFilter& filter);
// The display name of a stored code, trimmed and lower-cased first.
std::string historyLanguageName(const std::string& code);

// The sessions of one local day, in list order.
struct HistoryDayGroup {
    double id = 0; // start of the day
    std::string title;
    std::string headerText; // the title upper-cased, as the pinned header shows it
    std::vector<std::size_t> recordIndexes; // into the loaded records
};
// One pass over newest-first records; only the last group is compared.
std::vector<HistoryDayGroup> makeHistoryDayGroups(const std::vector<SessionRecord>& records,
                                                  const quill::Calendar& calendar, double now);

struct HistoryRowBadge {
    std::string text;
    kit::QMTone tone = kit::QMTone::neutral;
    friend bool operator==(const HistoryRowBadge&, const HistoryRowBadge&) = default;
};

struct HistoryRowModel {
    std::string timeText;
    std::optional<std::string> profileName;
    std::optional<HistoryRowBadge> badge;
    std::optional<std::string> durationText; // none for absent or 0 s
    std::string snippet;
    bool snippetIsSecondary = false;
};
HistoryRowModel makeHistoryRow(const SessionRecord& record, const quill::Calendar& calendar);

// The detail's record: the selected one when loaded, else the first; none when nothing is loaded.
const SessionRecord* historyShownRecord(const std::vector<SessionRecord>& records,
                                        const std::optional<UUID>& selectedID);
// The selected id, or the first record's id without a selection; a selection no longer loaded selects no row.
bool historyRowIsSelected(const std::vector<SessionRecord>& records, const std::optional<UUID>& selectedID,
                          const UUID& rowID);

enum class TranscriptVersion { cleaned, raw };

struct HistoryMetadataItem {
    std::string key;
    std::string value;
    friend bool operator==(const HistoryMetadataItem&, const HistoryMetadataItem&) = default;
};

// What the detail pane shows for one record and version.
struct HistoryDetailModel {
    std::string title;
    std::string subtitle;
    std::string copyLabel;
    bool copyEnabled = false;
    std::string versionText; // trimmed, or the placeholder
    bool versionTextIsPlaceholder = false;
    bool exportCleanedEnabled = false;
    bool exportRawEnabled = false;
    bool exportAudioEnabled = false;
    bool showsFailureBanner = false;
    std::optional<std::string> failureMessage;
    std::vector<HistoryMetadataItem> metadata;
};
// `modelName` is the store's display name of the record's model.
HistoryDetailModel makeHistoryDetail(const SessionRecord& record, TranscriptVersion version,
                                     const std::string& modelName, const quill::Calendar& calendar, double now);

} // namespace quillmere
