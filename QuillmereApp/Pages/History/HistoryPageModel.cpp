#include "QuillmereApp/Pages/History/HistoryPageModel.hpp"

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Support/Text.hpp"
#include "QuillmereApp/Transcription/TranscriptionLanguage.hpp"

namespace quillmere {

namespace {

constexpr const char* kSeparator = " \u00B7 ";

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += kSeparator;
        out += part;
    }
    return out;
}

std::string byteCountText(std::int64_t bytes) { return bytes >= 1 ? formatHistoryByteCount(bytes) : "0 KB"; }

bool hasAudioPath(const SessionRecord& record) {
    return !quill::trimmingWhitespaceAndNewlines(record.audioFilePath.value_or("")).empty();
}

} // namespace

const HistoryConfirmation& cleanAudioConfirmation() {
    static const HistoryConfirmation confirmation{
        "Clean audio history files?",
        "This deletes saved audio files from existing history records. Transcripts and session metadata stay in History.",
        "Clean Audio Files"};
    return confirmation;
}

const HistoryConfirmation& cleanAllConfirmation() {
    static const HistoryConfirmation confirmation{
        "Clean all history?",
        "This permanently deletes all transcription sessions and audio recordings. This action cannot be undone.",
        "Clean All History"};
    return confirmation;
}

std::string historyToolbarSubtitle(const HistoryOverviewTotals& totals) {
    std::vector<std::string> parts{quill::groupedIntegerText(totals.sessionCount) + " sessions",
                                   quill::groupedIntegerText(totals.processedWordCount) + " words",
                                   formatSessionDuration(totals.durationSeconds) + " recorded"};
    if (totals.hasAudioFiles) parts.push_back(byteCountText(totals.audioByteCount) + " audio");
    return joined(parts);
}

std::string historyFooterText(std::int64_t loadedCount, std::int64_t filteredCount) {
    return "Showing " + std::to_string(loadedCount) + " of " + std::to_string(std::max(filteredCount, loadedCount));
}

std::string historyLanguageName(const std::string& code) {
    return TranscriptionLanguage(lowercased(quill::trimmingWhitespaceAndNewlines(code))).displayName();
}

std::string historyProfileFilterLabel(const HistoryProfileFilter& filter) {
    switch (filter.kind) {
    case HistoryProfileFilter::Kind::all: return "All profiles";
    case HistoryProfileFilter::Kind::none: return "No profile";
    case HistoryProfileFilter::Kind::named: return filter.value;
    }
    return filter.value;
}

std::string historyLanguageFilterLabel(const HistoryLanguageFilter& filter) {
    switch (filter.kind) {
    case HistoryLanguageFilter::Kind::all: return "All languages";
    case HistoryLanguageFilter::Kind::none: return "No language";
    case HistoryLanguageFilter::Kind::code: return historyLanguageName(filter.value);
    }
    return filter.value;
}

std::string historyStatusFilterLabel(const HistoryStatusFilter& filter) {
    return filter.status ? std::string(title(*filter.status)) : "All statuses";
}

std::vector<HistoryDayGroup> makeHistoryDayGroups(const std::vector<SessionRecord>& records,
                                                  const quill::Calendar& calendar, double now) {
    std::vector<HistoryDayGroup> groups;
    for (std::size_t i = 0; i < records.size(); ++i) {
        double day = calendar.startOfDay(records[i].createdAt).value_or(records[i].createdAt);
        if (!groups.empty() && groups.back().id == day) {
            groups.back().recordIndexes.push_back(i);
            continue;
        }
        auto title = historyDayTitle(records[i].createdAt, calendar, now);
        auto header = uppercased(title);
        groups.push_back({day, std::move(title), std::move(header), {i}});
    }
    return groups;
}

HistoryRowModel makeHistoryRow(const SessionRecord& record, const quill::Calendar& calendar) {
    HistoryRowModel row;
    row.timeText = calendar.shortTimeText(record.createdAt);
    row.profileName = record.profileName;
    if (record.status == SessionRecordStatus::failed) row.badge = HistoryRowBadge{"Failed", kit::QMTone::danger};
    if (record.status == SessionRecordStatus::cancelled) row.badge = HistoryRowBadge{"Cancelled", kit::QMTone::neutral};
    if (record.durationSeconds && *record.durationSeconds > 0) row.durationText = formatSessionDuration(*record.durationSeconds);
    row.snippet = record.displayTranscript();
    row.snippetIsSecondary = record.status != SessionRecordStatus::completed;
    return row;
}

const SessionRecord* historyShownRecord(const std::vector<SessionRecord>& records,
                                        const std::optional<UUID>& selectedID) {
    if (selectedID)
        for (const auto& record : records)
            if (record.id == *selectedID) return &record;
    return records.empty() ? nullptr : &records.front();
}

bool historyRowIsSelected(const std::vector<SessionRecord>& records, const std::optional<UUID>& selectedID,
                          const UUID& rowID) {
    if (selectedID) return *selectedID == rowID;
    return !records.empty() && records.front().id == rowID;
}

HistoryDetailModel makeHistoryDetail(const SessionRecord& record, TranscriptVersion version,
                                     const std::string& modelName, const quill::Calendar& calendar, double now) {
    HistoryDetailModel detail;
    detail.title = historyDayTitle(record.createdAt, calendar, now) + " at " + calendar.shortTimeText(record.createdAt);
    std::vector<std::string> subtitle;
    if (record.profileName) subtitle.push_back(*record.profileName);
    subtitle.push_back(std::to_string(record.processedWordCount) + " words");
    subtitle.emplace_back(title(record.status));
    detail.subtitle = joined(subtitle);

    const auto& transcript = version == TranscriptVersion::cleaned ? record.processedTranscript : record.rawTranscript;
    auto trimmed = quill::trimmingWhitespaceAndNewlines(transcript);
    detail.copyLabel = version == TranscriptVersion::cleaned ? "Copy Cleaned" : "Copy Raw";
    detail.copyEnabled = !trimmed.empty();
    detail.versionTextIsPlaceholder = trimmed.empty();
    detail.versionText = trimmed.empty() ? "No transcript stored." : trimmed;

    detail.exportCleanedEnabled = !record.processedTranscript.empty();
    detail.exportRawEnabled = record.hasRawTranscript();
    detail.exportAudioEnabled = hasAudioPath(record);

    detail.showsFailureBanner = record.status == SessionRecordStatus::failed;
    if (detail.showsFailureBanner && record.failureCategory)
        detail.failureMessage = "Reason: " + *record.failureCategory + ".";

    detail.metadata = {
        {"Language", record.languageCode ? historyLanguageName(*record.languageCode) : "—"},
        {"Model", modelName},
        {"Duration", record.durationSeconds ? formatSessionDuration(*record.durationSeconds) : "—"},
        {"Audio", hasAudioPath(record) ? byteCountText(record.audioByteCount.value_or(0)) : "Not saved"},
    };
    return detail;
}

} // namespace quillmere
