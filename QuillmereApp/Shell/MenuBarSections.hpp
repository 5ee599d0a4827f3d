#pragma once
#include <functional>
#include <string>
#include <vector>

#include "QuillmereApp/Config/AppConfig.hpp"
#include "QuillmereApp/Pages/Kit/KitTokens.hpp"
#include "QuillmereApp/Store/RuntimeState.hpp"

namespace quillmere {

struct MenuBarHeaderStatus {
    std::string text;
    kit::QMTone tone = kit::QMTone::success;
    friend bool operator==(const MenuBarHeaderStatus&, const MenuBarHeaderStatus&) = default;
};
// A model warm-up wins over the flow; a completed session reads "Ready".
MenuBarHeaderStatus menuBarHeaderStatus(const AppRuntimeState& state);

// "<language> · <model>"; the language is "Auto language" when it normalizes to auto.
std::string profileSummary(const Profile& profile, const std::string& modelName);

struct MenuBarProfileCardModel {
    quill::UUID id;
    std::string name;
    std::string summary;
    bool isSelected = false;
};
// One card per profile in list order; an active id naming no profile selects none.
std::vector<MenuBarProfileCardModel> menuBarProfileCards(
    const AppConfig& config, const std::function<std::string(const quill::UUID&)>& modelName);

// The displayed session's processed transcript, empty without one.
std::string latestTranscriptText(const AppRuntimeState& state);
std::string latestTranscriptHint(const AppRuntimeState& state);

// The banner shows while either permission is missing, with one button per missing permission.
bool permissionsBannerVisible(const PermissionsSnapshot& snapshot);
std::vector<std::string> permissionsBannerButtons(const PermissionsSnapshot& snapshot);

} // namespace quillmere
