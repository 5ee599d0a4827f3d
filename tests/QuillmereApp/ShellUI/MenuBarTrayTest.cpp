// The tray icon as a desktop panel sees it: a StatusNotifierItem on the private session bus, registered
// with the panel's watcher (a separate process), activated over D-Bus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QScreen>

#include "../Store/StoreTestSupport.hpp"
#include "QuillmereApp/UI/MenuBar/MenuBarTray.hpp"
#include "Support/ServiceProcess.hpp"
#include "UISupport/Screens.hpp"

using namespace quillmere;
using namespace quillmere::ui;

namespace {

// A second connection, so calls travel through the bus daemon as a panel's would.
QDBusConnection panelBus() { return QDBusConnection::connectToBus(QDBusConnection::SessionBus, "tray-test-panel"); }

QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments) {
    auto message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    QDBusPendingCall pending = panelBus().asyncCall(message, 5000);
    // The item lives in this process: its loop must keep running while the call is out.
    quill::uitest::waitUntil([&] { return pending.isFinished(); }, 5000);
    return pending.reply();
}

QVariant property(const QString& service, const QString& path, const QString& name) {
    const auto reply = call(service, path, "org.freedesktop.DBus.Properties", "Get",
                            {QStringLiteral("org.kde.StatusNotifierItem"), name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// ToolTip is (icon name, icon pixmaps, title, text).
QString toolTipTitle(const QVariant& value) {
    const auto argument = value.value<QDBusArgument>();
    QString iconName, title, text;
    argument.beginStructure();
    argument >> iconName;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0, height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title >> text;
    argument.endStructure();
    return title;
}

} // namespace

TEST(MenuBarTrayTest, TheItemRegistersAndActivateOpensTheMenuAtThePointer) {
    quill::testing::ServiceProcess watcher;
    watcher.start({QUILL_STATUS_NOTIFIER_WATCHER}, {}, true);
    ASSERT_EQ(watcher.readLine(), "ready");

    quillmere::testing::StoreHarness t;
    t.store->applyBootstrapSnapshot(quillmere::testing::twoProfileConfig(), std::nullopt);
    MenuBarEnvironment environment;
    environment.devices = [] { return std::vector<AudioInputDevice>{}; };
    MenuBarTray tray(t.store, environment);
    ASSERT_TRUE(tray.show()) << "Qt saw no tray host";
    EXPECT_FALSE(tray.icon()->icon().isNull()) << "the resource artwork or the kit's symbol";

    const std::string registered = watcher.readLine();
    ASSERT_EQ(registered.rfind("registered ", 0), 0u) << registered;
    const QString item = QString::fromStdString(registered.substr(11));
    const qsizetype slash = item.indexOf('/');
    const QString service = slash < 0 ? item : item.left(slash);
    const QString path = slash < 0 ? QStringLiteral("/StatusNotifierItem") : item.mid(slash);

    EXPECT_EQ(property(service, path, "Title").toString(), QStringLiteral("Quillmere"));
    EXPECT_EQ(toolTipTitle(property(service, path, "ToolTip")), QStringLiteral("Quillmere"));
    EXPECT_EQ(property(service, path, "Status").toString(), QStringLiteral("Active"));

    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    const QPoint pointer(area.right() - 20, area.top() + 10);
    QCursor::setPos(pointer);
    ASSERT_TRUE(quill::uitest::waitUntil([&] { return QCursor::pos() == pointer; }));
    const auto reply = call(service, path, "org.kde.StatusNotifierItem", "Activate", {pointer.x(), pointer.y()});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    ASSERT_TRUE(quill::uitest::waitUntil([&] { return tray.window() && tray.window()->isVisible(); }));
    const QRect frame = tray.window()->geometry();
    EXPECT_EQ(frame.width(), 360);
    EXPECT_TRUE(area.contains(frame)) << "kept inside the screen";
    EXPECT_EQ(frame.right(), area.right()) << "pushed in from the right edge";
    EXPECT_EQ(frame.top(), pointer.y()) << "opens below the pointer";

    // Hosts that only show menus: "Open Quillmere" opens the same window, "Quit Quillmere" the quit path.
    QStringList entries;
    for (QAction* action : tray.contextMenu()->actions())
        if (!action->isSeparator()) entries << action->text();
    EXPECT_EQ(entries, (QStringList{"Open Quillmere", "Quit Quillmere"}));
}
