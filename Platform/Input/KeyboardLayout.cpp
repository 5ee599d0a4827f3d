#include "Platform/Input/KeyboardLayout.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace quill::input {
namespace {

struct ContextDeleter {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct StateDeleter {
    void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
using ContextPtr = std::unique_ptr<xkb_context, ContextDeleter>;
using StatePtr = std::unique_ptr<xkb_state, StateDeleter>;

ContextPtr makeContext() {
    // Names come from us, never from the environment behind our back.
    return ContextPtr(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
}

const char* orNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// Values of /etc/default/keyboard are shell assignments, maybe quoted.
std::string unquote(std::string value) {
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

std::string envOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

} // namespace

KeyboardLayout::~KeyboardLayout() { xkb_keymap_unref(keymap_); }

std::shared_ptr<const KeyboardLayout> KeyboardLayout::fromNames(const KeyboardLayoutNames& names) {
    ContextPtr context = makeContext();
    if (!context) return nullptr;
    xkb_rule_names rules{};
    rules.model = orNull(names.model);
    rules.layout = orNull(names.layout);
    rules.variant = orNull(names.variant);
    rules.options = orNull(names.options);
    xkb_keymap* keymap = xkb_keymap_new_from_names(context.get(), &rules, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return nullptr;
    return std::shared_ptr<const KeyboardLayout>(new KeyboardLayout(keymap, 0));
}

std::shared_ptr<const KeyboardLayout> KeyboardLayout::fromXServer(const char* displayName) {
    xcb_connection_t* connection = xcb_connect(displayName, nullptr);
    std::shared_ptr<const KeyboardLayout> result;
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) xcb_disconnect(connection);
        return result;
    }
    if (xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
        ContextPtr context = makeContext();
        xkb_keymap* keymap = device >= 0 && context
            ? xkb_x11_keymap_new_from_device(context.get(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS)
            : nullptr;
        if (keymap) {
            StatePtr state(xkb_x11_state_new_from_device(keymap, connection, device));
            const std::uint32_t group =
                state ? xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE) : 0;
            result.reset(new KeyboardLayout(keymap, group));
        }
    }
    xcb_disconnect(connection);
    return result;
}

std::optional<KeyboardLayoutNames> KeyboardLayout::systemNames(const std::string& keyboardFile) {
    KeyboardLayoutNames names;
    names.layout = envOrEmpty("XKB_DEFAULT_LAYOUT");
    if (!names.layout.empty()) {
        names.model = envOrEmpty("XKB_DEFAULT_MODEL");
        names.variant = envOrEmpty("XKB_DEFAULT_VARIANT");
        names.options = envOrEmpty("XKB_DEFAULT_OPTIONS");
        return names;
    }
    std::ifstream in(keyboardFile);
    std::string line;
    int lines = 0;
    while (in && std::getline(in, line) && ++lines < 1000) {
        const auto eq = line.find('=');
        if (eq == std::string::npos || line.starts_with('#')) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = unquote(line.substr(eq + 1));
        if (key == "XKBMODEL") names.model = value;
        else if (key == "XKBLAYOUT") names.layout = value;
        else if (key == "XKBVARIANT") names.variant = value;
        else if (key == "XKBOPTIONS") names.options = value;
    }
    if (names.layout.empty()) return std::nullopt;
    return names;
}

std::shared_ptr<const KeyboardLayout> KeyboardLayout::current() {
    if (!envOrEmpty("DISPLAY").empty()) {
        if (auto layout = fromXServer()) return layout;
    }
    // The system configuration rarely changes within a run; compiling it costs tens of milliseconds.
    static std::mutex mutex;
    static std::shared_ptr<const KeyboardLayout> system;
    std::lock_guard lock(mutex);
    if (!system) {
        if (auto names = systemNames()) system = fromNames(*names);
        if (!system) system = fromNames({.layout = "us"});
    }
    return system;
}

const KeyboardLayout& KeyboardLayout::reference() {
    static const std::shared_ptr<const KeyboardLayout> us = fromNames({.layout = "us"});
    return *us;
}

std::optional<std::string> KeyboardLayout::keysymName(std::uint32_t evdevCode) const {
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap_, evdevCode + 8, group_, 0, &syms);
    if (count < 1 || syms[0] == XKB_KEY_NoSymbol) return std::nullopt;
    char name[64];
    if (xkb_keysym_get_name(syms[0], name, sizeof name) <= 0) return std::nullopt;
    return std::string(name);
}

std::optional<char16_t> KeyboardLayout::character(std::uint32_t evdevCode) const {
    StatePtr state(xkb_state_new(keymap_));
    if (!state) return std::nullopt;
    xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, group_);
    const std::uint32_t scalar = xkb_state_key_get_utf32(state.get(), evdevCode + 8);
    if (scalar == 0 || scalar < 0x20 || (scalar >= 0x7F && scalar < 0xA0)) return std::nullopt;
    if (scalar > 0xFFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return std::nullopt;
    return static_cast<char16_t>(scalar);
}

} // namespace quill::input
