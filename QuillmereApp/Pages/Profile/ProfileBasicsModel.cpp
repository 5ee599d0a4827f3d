#include "QuillmereApp/Pages/Profile/ProfileBasicsModel.hpp"

#include <algorithm>

#include "Platform/Input/KeyCodes.hpp"
#include "QuillmereApp/Services/Hotkeys/HotkeyDisplayNames.hpp"
#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere::profile_page {

const Profile* findProfile(const AppConfig& config, const quill::UUID& id) {
    auto it = std::find_if(config.profiles.begin(), config.profiles.end(), [&](const Profile& p) { return p.id == id; });
    return it == config.profiles.end() ? nullptr : &*it;
}

std::string_view outputModeLabel(OutputMode mode) {
    switch (mode) {
    case OutputMode::insertAtCursorPreferred: return "Type into current app";
    case OutputMode::clipboardOnly: return "Copy to clipboard";
    case OutputMode::doNothing: return "Do not send text";
    }
    return "";
}

std::string_view insertTargetLabel(InsertTargetPreference preference) {
    return preference == InsertTargetPreference::originalField ? "The field where recording started"
                                                               : "The field active when recording ends";
}

BasicsView basicsView(const Profile& profile) {
    BasicsView view;
    view.name = profile.name;
    view.shortcutTitle = profile.hotkey ? profile.hotkey->display : "No shortcut";
    view.clearEnabled = profile.hotkey.has_value();
    view.outputModeTitle = outputModeLabel(profile.outputMode);
    view.showsInsertTarget = profile.outputMode == OutputMode::insertAtCursorPreferred;
    view.insertTargetTitle = insertTargetLabel(profile.insertTargetPreference);
    view.previewEnabled = profile.taskMode == ProfileTaskMode::pushToTalk;
    view.previewOn = profile.realtimePreviewEnabled;
    view.previewHelp = view.previewEnabled ? "Show a rough transcript preview before the final text is ready."
                                           : "Live preview is available only for push-to-talk profiles.";
    view.storeHistoryOn = profile.storeHistoryEnabled;
    return view;
}

std::uint64_t storedModifierMask(std::uint64_t eventFlags) {
    namespace in = quill::input;
    constexpr std::pair<std::uint64_t, std::uint64_t> table[]{
        {in::kEventFlagCommand, kHotkeyModifierCommand}, {in::kEventFlagShift, kHotkeyModifierShift},
        {in::kEventFlagOption, kHotkeyModifierOption},   {in::kEventFlagControl, kHotkeyModifierControl},
        {in::kEventFlagFunction, kHotkeyModifierFunction}};
    std::uint64_t mask = 0;
    for (auto [from, to] : table)
        if (eventFlags & from) mask |= to;
    return mask;
}

HotkeyShortcut capturedProfileShortcut(std::uint16_t keyCode, std::uint64_t eventFlags) {
    return HotkeyShortcut{hotkeyShortcutDisplayText(keyCode, eventFlags), keyCode, storedModifierMask(eventFlags)};
}

void recordShortcut(AppStore& store, const quill::UUID& id, std::uint16_t keyCode, std::uint64_t eventFlags) {
    auto shortcut = capturedProfileShortcut(keyCode, eventFlags);
    store.updateProfile(id, [&](Profile& p) { p.hotkey = shortcut; });
    store.registerHotkeys();
    store.scheduleConfigSave();
}

void clearShortcut(AppStore& store, const quill::UUID& id) {
    store.setProfileHotkey(id, std::nullopt);
    store.registerHotkeys();
    store.scheduleConfigSave();
}

} // namespace quillmere::profile_page
