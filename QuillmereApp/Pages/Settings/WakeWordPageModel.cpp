#include "QuillmereApp/Pages/Settings/WakeWordPageModel.hpp"

#include <cstdio>
#include <memory>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace quillmere::wake_word_page {
namespace {
std::string shortTime(quill::Clock::WallTime time, const std::string& localeName, const std::string& timeZone) {
    auto locale = localeName.empty() ? icu::Locale::getDefault() : icu::Locale(localeName.c_str());
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    if (!format) return {};
    if (!timeZone.empty()) format->adoptTimeZone(icu::TimeZone::createTimeZone(timeZone.c_str()));
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    icu::UnicodeString text;
    format->format(static_cast<UDate>(millis), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}
} // namespace

StatusPresentation status(const WakeWordRuntimeState::Status& status, bool wakeWordEnabled,
                          const std::optional<quill::Clock::WallTime>& lastDetectedAt, const std::string& localeName,
                          const std::string& timeZone) {
    using S = WakeWordRuntimeState::Status;
    using kit::QMTone;
    if (auto unavailable = std::get_if<S::Unavailable>(&status.value))
        return {"Not listening", QMTone::warning, "See below.", unavailable->reason};
    if (std::holds_alternative<S::Listening>(status.value)) {
        if (lastDetectedAt)
            return {"Listening", QMTone::success, "Last heard " + shortTime(*lastDetectedAt, localeName, timeZone) + ".",
                    std::nullopt};
        return {"Listening", QMTone::success, "Say \"Hey Voice\" to start a recording.", std::nullopt};
    }
    if (std::holds_alternative<S::ListeningForStop>(status.value))
        return {"Recording", QMTone::accent, "Recording. Say \"Hey Voice\" again to stop.", std::nullopt};
    if (std::holds_alternative<S::Paused>(status.value))
        return {"Paused", QMTone::accent, "Resumes after this recording.", std::nullopt};
    if (!wakeWordEnabled) return {"Off", QMTone::neutral, "Enable Wake Word to start listening.", std::nullopt};
    return {"Off", QMTone::neutral,
            "Turn on listening here or use the ear button in the tray menu. Listening starts off each time you launch "
            "the app.",
            std::nullopt};
}

std::string silenceLabel(double seconds) {
    if (seconds == 0) return "Off";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f sec", seconds);
    return text;
}

const std::vector<SensitivitySegment>& sensitivitySegments() {
    static const std::vector<SensitivitySegment> segments{{WakeWordSensitivity::low, "Strict"},
                                                          {WakeWordSensitivity::balanced, "Balanced"},
                                                          {WakeWordSensitivity::high, "Responsive"}};
    return segments;
}

} // namespace quillmere::wake_word_page
