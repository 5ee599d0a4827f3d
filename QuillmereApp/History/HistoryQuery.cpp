#include "QuillmereApp/History/HistoryQuery.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "Platform/Text/TextFolding.hpp"
#include "QuillmereApp/Session/TranscriptionLanguage.hpp"

namespace quillmere {
namespace {

template <typename Filter>
bool offers(const std::vector<Filter>& list, const Filter& filter) {
    return std::find(list.begin(), list.end(), filter) != list.end();
}

// Distinct present values in first-seen order, and whether any element was absent.
std::pair<std::vector<std::string>, bool> distinctPresent(const std::vector<std::optional<std::string>>& values) {
    std::vector<std::string> present;
    std::set<std::string> seen;
    bool hasAbsent = false;
    for (const auto& value : values) {
        if (!value) {
            hasAbsent = true;
            continue;
        }
        if (seen.insert(*value).second) present.push_back(*value);
    }
    return {present, hasAbsent};
}

std::string languageLabel(const std::string& code) {
    return TranscriptionLanguage(quill::lowercasedInCurrentLocale(quill::trimmingWhitespaceAndNewlines(code))).displayName();
}

} // namespace

HistoryFilterState HistoryFilterState::normalized(const HistoryFilterOptions& options) const {
    HistoryFilterState result = *this;
    if (!offers(options.languageFilters, language)) result.language = HistoryLanguageFilter::all();
    if (!offers(options.profileFilters, profile)) result.profile = HistoryProfileFilter::all();
    if (!offers(options.statusFilters, status)) result.status = HistoryStatusFilter::all();
    return result;
}

const HistoryFilterOptions& HistoryFilterOptions::empty() {
    static const HistoryFilterOptions options{
        {HistoryLanguageFilter::all()},
        {HistoryProfileFilter::all()},
        {HistoryStatusFilter::all(), HistoryStatusFilter::value(SessionRecordStatus::completed),
         HistoryStatusFilter::value(SessionRecordStatus::failed), HistoryStatusFilter::value(SessionRecordStatus::cancelled)},
    };
    return options;
}

HistoryFilterOptions HistoryFilterOptions::make(const std::vector<std::optional<std::string>>& languageCodes,
                                                const std::vector<std::optional<std::string>>& profileNames) {
    HistoryFilterOptions options;
    options.statusFilters = empty().statusFilters;

    auto [codes, hasNoLanguage] = distinctPresent(languageCodes);
    std::vector<std::pair<std::string, std::string>> labelled; // label, code
    for (const auto& code : codes) labelled.emplace_back(languageLabel(code), code);
    std::stable_sort(labelled.begin(), labelled.end(), [](const auto& a, const auto& b) {
        return quill::localizedCaseInsensitiveCompare(a.first, b.first) < 0;
    });
    options.languageFilters.push_back(HistoryLanguageFilter::all());
    for (const auto& entry : labelled) options.languageFilters.push_back(HistoryLanguageFilter::code(entry.second));
    if (hasNoLanguage) options.languageFilters.push_back(HistoryLanguageFilter::none());

    auto [names, hasNoProfile] = distinctPresent(profileNames);
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return quill::localizedCaseInsensitiveCompare(a, b) < 0; });
    options.profileFilters.push_back(HistoryProfileFilter::all());
    for (const auto& name : names) options.profileFilters.push_back(HistoryProfileFilter::named(name));
    if (hasNoProfile) options.profileFilters.push_back(HistoryProfileFilter::none());
    return options;
}

HistoryQuery::HistoryQuery(const HistoryFilterState& filter, std::optional<double> createdOnOrAfter)
    : searchText(normalizedHistorySearchText(filter.searchText)),
      language(filter.language),
      profile(filter.profile),
      status(filter.status.status),
      createdOnOrAfter(createdOnOrAfter) {
    if (!searchText) return;
    for (auto candidate : kAllSessionRecordStatuses) {
        std::string lowered = quill::lowercasedInCurrentLocale(title(candidate));
        if (lowered.find(*searchText) != std::string::npos) searchMatchingStatuses.push_back(candidate);
    }
}

std::optional<std::string> trimmedNonEmptyString(std::string_view text) {
    std::string trimmed = quill::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::optional<std::string> normalizedHistorySearchText(std::string_view text) {
    std::string lowered = quill::lowercasedInCurrentLocale(quill::trimmingWhitespaceAndNewlines(text));
    if (lowered.empty()) return std::nullopt;
    return lowered;
}

std::string formatSessionDuration(double seconds) {
    if (!(seconds > 0)) return "0 min";
    auto whole = static_cast<long long>(std::floor(seconds));
    std::string text;
    auto append = [&text](long long value, const char* unit) {
        if (!text.empty()) text += ' ';
        text += std::to_string(value) + unit;
    };
    if (seconds < 3600) {
        long long minutes = whole / 60, secs = whole % 60;
        if (minutes > 0) append(minutes, "m");
        if (secs > 0 || minutes == 0) append(secs, "s");
    } else {
        long long hours = whole / 3600, minutes = (whole % 3600) / 60;
        append(hours, "h");
        if (minutes > 0) append(minutes, "m");
    }
    return text.empty() ? "0 min" : text;
}

std::string formatHistoryByteCount(std::int64_t byteCount) {
    if (byteCount < 1) return "0 KB";
    const double bytes = static_cast<double>(byteCount);
    char buffer[64];
    if (bytes < 1e6) {
        std::snprintf(buffer, sizeof buffer, "%.0f KB", std::max(1.0, std::round(bytes / 1e3)));
    } else if (bytes < 1e9) {
        std::snprintf(buffer, sizeof buffer, "%.1f MB", bytes / 1e6);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.2f GB", bytes / 1e9);
    }
    return buffer;
}

std::string historyDayTitle(double date, const quill::Calendar& calendar, double now) {
    if (calendar.isDateInSameDay(date, now)) return "Today";
    auto todayStart = calendar.startOfDay(now);
    auto yesterday = todayStart ? calendar.addingDays(-1, *todayStart) : std::nullopt;
    if (yesterday && calendar.isDateInSameDay(date, *yesterday)) return "Yesterday";
    return calendar.weekdayMonthDayText(date);
}

} // namespace quillmere
