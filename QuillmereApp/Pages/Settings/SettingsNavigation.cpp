#include "QuillmereApp/Pages/Settings/SettingsNavigation.hpp"

namespace quillmere {
namespace {
struct TabInfo {
    SystemSettingsTab tab;
    std::string_view raw;
    std::string_view title;
    std::string_view symbol;
};
constexpr std::array<TabInfo, 6> tabTable{{
    {SystemSettingsTab::general, "general", "General", "gearshape"},
    {SystemSettingsTab::audio, "audio", "Audio", "mic"},
    {SystemSettingsTab::speechModels, "speechModels", "Speech Models", "waveform"},
    {SystemSettingsTab::llmModels, "llmModels", "LLM Models", "sparkles"},
    {SystemSettingsTab::recordingPanel, "recordingPanel", "Recording Panel", "rectangle.topthird.inset.filled"},
    {SystemSettingsTab::wakeWord, "wakeWord", "Wake Word", "ear"},
}};
const TabInfo& info(SystemSettingsTab tab) { return tabTable[static_cast<std::size_t>(tab)]; }
} // namespace

std::string_view rawValue(SystemSettingsTab tab) { return info(tab).raw; }
std::string_view tabTitle(SystemSettingsTab tab) { return info(tab).title; }
std::string_view tabSymbol(SystemSettingsTab tab) { return info(tab).symbol; }

std::optional<SystemSettingsTab> systemSettingsTabFromRaw(std::string_view raw) {
    for (const auto& entry : tabTable)
        if (entry.raw == raw) return entry.tab;
    return std::nullopt;
}

const std::array<SystemSettingsTab, 6>& allSystemSettingsTabs() {
    static const std::array<SystemSettingsTab, 6> tabs{SystemSettingsTab::general, SystemSettingsTab::audio,
                                                       SystemSettingsTab::speechModels, SystemSettingsTab::llmModels,
                                                       SystemSettingsTab::recordingPanel, SystemSettingsTab::wakeWord};
    return tabs;
}

} // namespace quillmere
