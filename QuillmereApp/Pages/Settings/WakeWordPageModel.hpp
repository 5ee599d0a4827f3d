#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/Clock.hpp"
#include "QuillmereApp/Config/AppConfig.hpp"
#include "QuillmereApp/Pages/Kit/KitTokens.hpp"
#include "QuillmereApp/Store/FeatureStates.hpp"

namespace quillmere::wake_word_page {

struct StatusPresentation {
    std::string badge;
    kit::QMTone tone;
    std::string detail;
    std::optional<std::string> unavailableMessage; // the "Not listening" banner
};

// An empty locale or time zone means the process's default.
StatusPresentation status(const WakeWordRuntimeState::Status& status, bool wakeWordEnabled,
                          const std::optional<quill::Clock::WallTime>& lastDetectedAt,
                          const std::string& localeName = {}, const std::string& timeZone = {});
std::string silenceLabel(double seconds); // "Off", "1.5 sec"

struct SensitivitySegment {
    WakeWordSensitivity value;
    std::string title;
};
const std::vector<SensitivitySegment>& sensitivitySegments(); // Strict, Balanced, Responsive

// The listening and recording sections (and the listening switch) only work while the wake word is on.
inline bool lowerSectionsEnabled(const AppConfig& config) { return config.wakeWord.enabled; }

inline constexpr const char* enableHelp =
    "Adds an ear button to the tray menu to start or stop listening. While listening, the microphone stays on and "
    "saying the wake word starts a recording. It can miss quiet or fast speech, and similar phrases sometimes "
    "trigger it. Listening always starts off when you launch the app.";
inline constexpr const char* bannerMessage =
    "Say \"Hey Voice\" to record hands-free. Listening runs on this computer; audio is never stored or sent.";

} // namespace quillmere::wake_word_page
