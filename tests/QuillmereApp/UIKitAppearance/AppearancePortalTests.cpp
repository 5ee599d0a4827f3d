#include <atomic>

#include <QPainter>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "Platform/Concurrency/Task.hpp"
#include "Platform/DBus/DBusConnection.hpp"
#include "QuillmereApp/UI/Kit/QMAppearancePortal.hpp"
#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "UISupport/Screens.hpp"

using namespace quillmere::ui;
using namespace quill::uitest;
namespace dbus = quill::dbus;

namespace {

// The desktop portal's Settings object, served by the test on the private session bus.
class FakeSettingsPortal {
public:
    explicit FakeSettingsPortal(std::shared_ptr<dbus::Connection> bus) : bus_(std::move(bus)) {
        dbus::ExportedInterface settings;
        settings.name = "org.freedesktop.portal.Settings";
        settings.methods["Read"] = [this](const dbus::Message& m) -> dbus::Arguments {
            if (m.arguments.size() != 2 || m.arguments[0].asString() != "org.freedesktop.appearance" ||
                m.arguments[1].asString() != "color-scheme")
                throw dbus::DBusError("org.freedesktop.portal.Error.NotFound", "Requested setting not found");
            return {dbus::Value::variant(dbus::Value::variant(dbus::Value::uint32(scheme_.load())))};
        };
        auto bus2 = bus_;
        auto interfaces = std::make_shared<std::vector<dbus::ExportedInterface>>(1, std::move(settings));
        auto held = registration_;
        auto setup = [bus2, interfaces, held]() -> asio::awaitable<void> {
            co_await bus2->requestName("org.freedesktop.portal.Desktop");
            *held = co_await bus2->exportObject("/org/freedesktop/portal/desktop", *interfaces);
        };
        quill::runBlocking(setup);
    }

    void setScheme(uint32_t scheme) {
        scheme_ = scheme;
        bus_->emitSignal("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
                         {dbus::Value::string("org.freedesktop.appearance"), dbus::Value::string("color-scheme"),
                          dbus::Value::variant(dbus::Value::uint32(scheme))});
    }

private:
    std::shared_ptr<dbus::Connection> bus_;
    std::atomic<uint32_t> scheme_{0};
    std::shared_ptr<dbus::Registration> registration_ = std::make_shared<dbus::Registration>();
};

class Window final : public QWidget {
public:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), qmColor(QMColor::canvas)); }
};

} // namespace

TEST(KitAppearance, PortalFlipRecoloursTheOpenWindow) {
    auto bus = dbus::Connection::session();
    FakeSettingsPortal portal(dbus::Connection::session());
    QMTheme::instance().force(std::nullopt);
    QMAppearancePortal watcher(bus);

    Window window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(20, 20, 20, 30);
    auto* card = new QMCard(16, 12);
    card->contentLayout()->addWidget(new QMText("Follows the desktop", qmFont(QMFont::body), QMColor::textPrimary));
    card->contentLayout()->addWidget(new QMSwitch("Example"));
    column->addWidget(card);
    window.resize(300, 140);

    // The portal answers 0 at first: light.
    ASSERT_TRUE(waitUntil([] { return QMTheme::instance().appearance() == Appearance::light; }));
    Shot light = grab(&window, "appearance-follows-desktop");
    const QPoint probe(card->x() + card->width() - 20, card->y() + 6);
    EXPECT_PIXEL(light, probe.x(), probe.y(), rgb(0xFFFFFF), 0);

    portal.setScheme(1);
    ASSERT_TRUE(waitUntil([] { return QMTheme::instance().appearance() == Appearance::dark; }));
    Shot dark = grab(&window, "appearance-follows-desktop");
    EXPECT_PIXEL(dark, probe.x(), probe.y(), rgb(0x22212E), 0);
    EXPECT_TRUE(window.isVisible()); // the same window, not reopened

    portal.setScheme(0);
    ASSERT_TRUE(waitUntil([] { return QMTheme::instance().appearance() == Appearance::light; }));
    Shot back = grab(&window, "appearance-follows-desktop");
    EXPECT_PIXEL(back, probe.x(), probe.y(), rgb(0xFFFFFF), 0);
}

TEST(KitAppearance, NoPortalMeansLight) {
    QMTheme::instance().force(std::nullopt);
    QMTheme::instance().setSystemAppearance(Appearance::light);
    // A bus where nobody serves the portal: the read fails and the kit stays light.
    auto bus = dbus::Connection::session();
    {
        QMAppearancePortal watcher(bus);
        settle();
    }
    EXPECT_EQ(QMTheme::instance().appearance(), Appearance::light);
}
