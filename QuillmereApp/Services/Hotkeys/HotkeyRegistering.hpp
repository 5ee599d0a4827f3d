#pragma once
#include <functional>
#include <string>

#include "QuillmereApp/Config/ConfigValueTypes.hpp"

namespace quillmere {

// What the controller needs of the hotkey service. Both calls are made on the main thread; the
// actions run there too.
class HotkeyRegistering {
public:
    virtual ~HotkeyRegistering() = default;
    // Replaces any registration with the same id and moves it last. A key code outside 16 bits is
    // refused without a change.
    virtual void registerHotkey(const std::string& id, const HotkeyShortcut& shortcut, std::function<void()> onPress,
                                std::function<void()> onRelease) = 0;
    virtual void unregister(const std::string& id) = 0;
};

} // namespace quillmere
