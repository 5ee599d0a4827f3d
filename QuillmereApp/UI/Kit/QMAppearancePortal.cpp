#include "QuillmereApp/UI/Kit/QMAppearancePortal.hpp"

#include <mutex>

#include "Platform/Concurrency/Executors.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/DBus/DBusConnection.hpp"
#include "QuillmereApp/UI/Kit/QMTheme.hpp"

namespace quillmere::ui {

namespace {
constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
constexpr const char* schemeKey = "color-scheme";
} // namespace

struct QMAppearancePortal::State {
    std::shared_ptr<quill::dbus::Connection> bus;
    std::mutex mutex;
    bool stopped = false;
    quill::dbus::Registration subscription;
    std::optional<quill::Task<void>> task;

    // Called on the bus thread; the theme changes on the main thread, unless the watcher is gone.
    static void deliver(const std::weak_ptr<State>& weak, const quill::dbus::Value& value) {
        const quill::dbus::Value* v = &value;
        // The portal wraps the setting in one or two variants.
        while (v->type() == 'v') v = &v->variantValue();
        uint64_t scheme = 0;
        try {
            scheme = v->asUInt64();
        } catch (const quill::dbus::DBusError&) {
            scheme = 0;
        }
        const Appearance appearance = scheme == 1 ? Appearance::dark : Appearance::light;
        quill::mainDispatcher().post([weak, appearance] {
            auto state = weak.lock();
            if (!state) return;
            {
                std::lock_guard lock(state->mutex);
                if (state->stopped) return;
            }
            QMTheme::instance().setSystemAppearance(appearance);
        });
    }
};

QMAppearancePortal::QMAppearancePortal(std::shared_ptr<quill::dbus::Connection> bus) : state_(std::make_shared<State>()) {
    if (!bus) {
        try {
            bus = quill::dbus::Connection::session();
        } catch (const quill::dbus::DBusError&) {
            return;
        }
    }
    state_->bus = bus;
    std::weak_ptr<State> weak = state_;
    auto watch = [weak, bus]() -> asio::awaitable<void> {
        auto handler = [weak](const quill::dbus::Message& m) {
            if (m.arguments.size() < 3) return;
            try {
                if (m.arguments[0].asString() != appearanceNamespace || m.arguments[1].asString() != schemeKey) return;
            } catch (const quill::dbus::DBusError&) {
                return;
            }
            State::deliver(weak, m.arguments[2]);
        };
        quill::dbus::SignalMatch match;
        match.path = portalPath;
        match.interface = settingsInterface;
        match.member = "SettingChanged";
        quill::dbus::Registration registration = co_await bus->subscribe(match, handler);
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            if (!state->stopped) state->subscription = std::move(registration);
        }
        quill::dbus::MethodCall read{portalName, portalPath, settingsInterface, "Read",
                                     {quill::dbus::Value::string(appearanceNamespace),
                                      quill::dbus::Value::string(schemeKey)}};
        quill::dbus::Arguments reply;
        try {
            reply = co_await bus->call(read, std::chrono::seconds(5));
        } catch (const quill::dbus::DBusError&) {
            co_return; // no portal or no such setting: stay light
        }
        if (!reply.empty()) State::deliver(weak, reply[0]);
    };
    state_->task = quill::spawn(watch);
}

QMAppearancePortal::~QMAppearancePortal() {
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    state_->subscription.cancel();
    if (state_->task) state_->task->cancel();
}

} // namespace quillmere::ui
