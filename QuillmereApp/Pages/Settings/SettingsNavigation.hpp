#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "Platform/Foundation/UUID.hpp"

namespace quillmere {

// The tabs of the shared settings page, in the order the switcher shows them.
enum class SystemSettingsTab { general, audio, speechModels, llmModels, recordingPanel, wakeWord };

std::string_view rawValue(SystemSettingsTab tab);
// Exactly the six raw values, case-sensitive.
std::optional<SystemSettingsTab> systemSettingsTabFromRaw(std::string_view raw);
const std::array<SystemSettingsTab, 6>& allSystemSettingsTabs();
std::string_view tabTitle(SystemSettingsTab tab);
std::string_view tabSymbol(SystemSettingsTab tab);

// Pages that belong to no profile.
enum class GeneralSettingsSelection { dashboard, history, sharedSettings, transcribeFile, advancedDiagnostics };

// What the sidebar has selected: a general page or a profile's page.
struct SettingsSelection {
    std::variant<GeneralSettingsSelection, quill::UUID> value;

    static SettingsSelection general(GeneralSettingsSelection page) { return {page}; }
    static SettingsSelection profile(quill::UUID id) { return {id}; }
    const GeneralSettingsSelection* generalPage() const { return std::get_if<GeneralSettingsSelection>(&value); }
    const quill::UUID* profileID() const { return std::get_if<quill::UUID>(&value); }
    bool is(GeneralSettingsSelection page) const {
        auto p = generalPage();
        return p && *p == page;
    }
    friend bool operator==(const SettingsSelection&, const SettingsSelection&) = default;
};

// A page's request to move the window: to a page, or to a tab of the shared settings page.
struct SettingsNavigationTarget {
    std::variant<SettingsSelection, SystemSettingsTab> value;

    static SettingsNavigationTarget page(SettingsSelection selection) { return {selection}; }
    static SettingsNavigationTarget system(SystemSettingsTab tab) { return {tab}; }
    friend bool operator==(const SettingsNavigationTarget&, const SettingsNavigationTarget&) = default;
};

} // namespace quillmere

template <>
struct std::hash<quillmere::SettingsSelection> {
    std::size_t operator()(const quillmere::SettingsSelection& s) const noexcept {
        if (auto id = s.profileID()) return std::hash<quill::UUID>{}(*id) ^ 0x9e3779b97f4a7c15ULL;
        return static_cast<std::size_t>(*s.generalPage());
    }
};

template <>
struct std::hash<quillmere::SettingsNavigationTarget> {
    std::size_t operator()(const quillmere::SettingsNavigationTarget& t) const noexcept {
        if (auto s = std::get_if<quillmere::SettingsSelection>(&t.value)) return std::hash<quillmere::SettingsSelection>{}(*s);
        return 0x51ed27 + static_cast<std::size_t>(std::get<quillmere::SystemSettingsTab>(t.value));
    }
};
