#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/UUID.hpp"
#include "QuillmereApp/Config/AppConfig.hpp"

namespace quillmere {

class AppStore;

namespace profile_page {

// The profile a section shows this render: the first with the id; none once it was deleted.
const Profile* findProfile(const AppConfig& config, const quill::UUID& id);

inline constexpr std::array<OutputMode, 3> kOutputModes{OutputMode::insertAtCursorPreferred, OutputMode::clipboardOnly,
                                                        OutputMode::doNothing};
inline constexpr std::array<InsertTargetPreference, 2> kInsertTargets{InsertTargetPreference::originalField,
                                                                      InsertTargetPreference::currentField};
std::string_view outputModeLabel(OutputMode mode);
std::string_view insertTargetLabel(InsertTargetPreference preference);

// What the basics card shows for one profile.
struct BasicsView {
    std::string name;
    std::string shortcutTitle;   // the stored display, or "No shortcut"
    bool clearEnabled = false;
    std::string outputModeTitle;
    bool showsInsertTarget = false;
    std::string insertTargetTitle;
    bool previewEnabled = true;  // the switch, not the stored value
    bool previewOn = false;
    std::string previewHelp;
    bool storeHistoryOn = true;
};
BasicsView basicsView(const Profile& profile);

inline constexpr std::string_view kNameHelp = "This name appears in the tray menu and settings sidebar.";
inline constexpr std::string_view kRecordingHint = "Press the profile shortcut now, or Escape to cancel.";

// A captured shortcut as stored: the recorder's display text, the key code, and the event flags
// (Command 0x100000, Shift 0x20000, Option 0x80000, Control 0x40000, Fn 0x800000) in the stored mask.
HotkeyShortcut capturedProfileShortcut(std::uint16_t keyCode, std::uint64_t eventFlags);
std::uint64_t storedModifierMask(std::uint64_t eventFlags);

// Shortcut edits: the store call, then the hotkeys registered again and a save.
void recordShortcut(AppStore& store, const quill::UUID& id, std::uint16_t keyCode, std::uint64_t eventFlags);
void clearShortcut(AppStore& store, const quill::UUID& id);

} // namespace profile_page
} // namespace quillmere
