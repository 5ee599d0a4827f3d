#pragma once
#include <string>
#include <vector>

#include "Platform/Log/UnifiedLog.hpp"

// Collects the hotkey service's warnings and errors while it lives.
struct HotkeyWarnings {
    HotkeyWarnings() {
        quill::UnifiedLog::setSinkForTesting([this](const quill::LogRecord& r) {
            if (r.category == "hotkeys" && r.type >= quill::LogType::defaultType) messages.push_back(r.message);
        });
    }
    ~HotkeyWarnings() { quill::UnifiedLog::setSinkForTesting({}); }
    HotkeyWarnings(const HotkeyWarnings&) = delete;
    HotkeyWarnings& operator=(const HotkeyWarnings&) = delete;

    std::vector<std::string> messages;
};
