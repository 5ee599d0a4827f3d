#include <gtest/gtest.h>

#include "../Store/StoreTestSupport.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/Shell/UpdateCheckCoordinator.hpp"
#include "QuillmereApp/UI/MenuBar/AppcastParser.hpp"
#include "Support/LoopbackHttpServer.hpp"

using namespace quillmere;
using quill::testing::LoopbackHttpServer;
using quill::testing::LoopbackRequest;
using quill::testing::LoopbackResponse;
using Kind = UpdateCheckResult::Kind;

namespace {

std::string appcast(const std::string& version, const std::string& link) {
    return R"(<?xml version="1.0"?><rss version="2.0" xmlns:u="urn:quillmere:updates"><channel><item><link>)" + link +
           "</link><u:version>" + version + "</u:version><u:shortVersionString>" + version +
           ".0</u:shortVersionString></item></channel></rss>";
}

struct UpdateChecks : ::testing::Test {
    quillmere::testing::StoreHarness t;
    std::string body = appcast("101", "https://127.0.0.1/release/101");
    int status = 200;
    LoopbackHttpServer server{[this](const LoopbackRequest&) { return LoopbackResponse::text(status, body); }};
    std::filesystem::path stateFile = t.dir / "Quillmere" / "UpdaterState.json";
    std::shared_ptr<SparkleUpdaterDelegate> delegate = std::make_shared<SparkleUpdaterDelegate>(t.store, "100");

    std::shared_ptr<UpdaterController> controller(std::string feed = "") {
        if (feed.empty()) feed = server.baseURL() + "/appcast.xml";
        return std::make_shared<UpdaterController>(feed, parseLatestAppcastItem, delegate,
                                                   std::make_shared<UpdaterState>(stateFile), t.clock);
    }
    UpdateCheckResult run(UpdaterController& updater, UpdateCheckKind kind) {
        auto task = quill::spawn(quill::mainExecutor(), [&updater, kind]() -> asio::awaitable<UpdateCheckResult> {
            co_return co_await updater.check(kind);
        });
        EXPECT_TRUE(t.main->runUntil([&] { return task.isDone(); }));
        return task.get();
    }
    const std::optional<UpdateAvailabilityState>& offer() { return t.store->state().updateAvailability; }
};

} // namespace

TEST_F(UpdateChecks, FoundSkippedAcrossARestartAndOpenedOnlyForAnHttpsPage) {
    auto updater = controller();
    const auto found = run(*updater, UpdateCheckKind::userInitiated);
    ASSERT_EQ(found.kind, Kind::found);
    EXPECT_EQ(offer(), (UpdateAvailabilityState{"101", "101.0", false}));
    updater->skip(*found.item);
    EXPECT_EQ(offer(), (UpdateAvailabilityState{"101", "101.0", true}));

    t.store->clearUpdateAvailability(std::nullopt);
    auto restarted = controller();
    EXPECT_EQ(run(*restarted, UpdateCheckKind::background).kind, Kind::upToDate);
    EXPECT_EQ(offer(), (UpdateAvailabilityState{"101", "101.0", true})) << "skipped, still shown as such";

    const auto again = run(*restarted, UpdateCheckKind::userInitiated);
    ASSERT_EQ(again.kind, Kind::found);
    EXPECT_TRUE(restarted->install(*again.item));
    EXPECT_FALSE(offer());
    EXPECT_FALSE(restarted->install(AppcastItem{"102", "1.2", "http://127.0.0.1/release/102"}));
}

TEST_F(UpdateChecks, FailuresLeaveTheOfferAsItWas) {
    t.store->setUpdateAvailability("100", "1.0", false);
    const UpdateAvailabilityState before{"100", "1.0", false};
    auto updater = controller();
    struct Row {
        int status;
        std::string body;
    };
    for (const auto& row : std::vector<Row>{{200, "<rss><channel><item>"}, {404, ""}, {200, "plain text"}}) {
        status = row.status;
        body = row.body;
        const auto result = run(*updater, UpdateCheckKind::userInitiated);
        EXPECT_EQ(result.kind, Kind::failed) << row.body;
        EXPECT_FALSE(result.message.empty());
        EXPECT_EQ(offer(), before) << row.body;
    }
    auto noFeed = std::make_shared<UpdaterController>("", parseLatestAppcastItem, delegate,
                                                      std::make_shared<UpdaterState>(stateFile), t.clock);
    EXPECT_EQ(run(*noFeed, UpdateCheckKind::userInitiated).message, "This build has no update feed.");
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_FALSE(std::filesystem::exists(stateFile)) << "nothing written without a skip";
}

TEST_F(UpdateChecks, NotificationsStartChecksAndOnlyUserChecksArePresented) {
    NotificationCenter center;
    std::vector<UpdateCheckResult> presented;
    UpdateCheckCoordinator coordinator(controller(), [&](const UpdateCheckResult& r) { presented.push_back(r); },
                                       center);
    center.post(NotificationCenter::checkForUpdatesInBackground);
    ASSERT_TRUE(t.main->runUntil([&] { return offer().has_value(); }));
    EXPECT_EQ(offer(), (UpdateAvailabilityState{"101", "101.0", false}));
    EXPECT_TRUE(presented.empty());

    center.post(NotificationCenter::checkForUpdates);
    ASSERT_TRUE(t.main->runUntil([&] { return !presented.empty(); }));
    EXPECT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented[0].kind, Kind::found);
    EXPECT_EQ(server.requestCount(), 2u);
}

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "QuillmereApp/UI/MenuBar/UpdateAlerts.hpp"
#include "UISupport/Screens.hpp"

namespace {

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.push_back(url); }
};

QMessageBox* openUpdateBox() {
    QMessageBox* found = nullptr;
    QTest::qWaitFor([&] {
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) found = box;
        return found != nullptr;
    });
    return found;
}

void click(QMessageBox* box, const QString& text) {
    for (auto* button : box->buttons())
        if (button->text() == text) return QTest::mouseClick(button, Qt::LeftButton);
    ADD_FAILURE() << "no button " << text.toStdString();
}

} // namespace

TEST_F(UpdateChecks, TheFoundBoxOpensTheHttpsPageOrSkips) {
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    auto updater = controller();
    auto result = run(*updater, UpdateCheckKind::userInitiated);
    presentUpdateCheckResult(updater, result);
    auto* box = openUpdateBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Quillmere 101.0 is available."));
    quill::uitest::grab(box, "update-found");
    click(box, QStringLiteral("Open Release Page"));
    ASSERT_EQ(recorder.opened.size(), 1u);
    EXPECT_EQ(recorder.opened[0], QUrl(QStringLiteral("https://127.0.0.1/release/101")));
    EXPECT_FALSE(offer());
    QTest::qWait(20);

    result = run(*updater, UpdateCheckKind::userInitiated);
    presentUpdateCheckResult(updater, result);
    box = openUpdateBox();
    ASSERT_NE(box, nullptr);
    click(box, QStringLiteral("Skip This Version"));
    EXPECT_EQ(offer(), (UpdateAvailabilityState{"101", "101.0", true}));
    EXPECT_EQ(UpdaterState(stateFile).skippedVersion(), "101");
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QTest::qWait(20);

    presentUpdateCheckResult(updater, UpdateCheckResult{Kind::failed, std::nullopt, "This build has no update feed."});
    box = openUpdateBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->informativeText(), QStringLiteral("This build has no update feed."));
    quill::uitest::grab(box, "update-failed");
    box->close();
    QTest::qWait(20);

    presentUpdateCheckResult(updater, UpdateCheckResult{Kind::upToDate, std::nullopt, ""});
    box = openUpdateBox();
    ASSERT_NE(box, nullptr);
    quill::uitest::grab(box, "update-up-to-date");
    box->close();
}

#include "UpdateCheckCoordinatorTest.moc"
