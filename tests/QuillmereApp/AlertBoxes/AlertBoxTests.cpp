// The store's alerts as real message boxes on a private X display, one after the other.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include "QuillmereApp/App/AppAlertPresenter.hpp"
#include "QuillmereApp/Store/AppStore.hpp"
#include "QuillmereApp/UI/QtAlertSurface.hpp"

using namespace quillmere;

namespace {

AppAlert alert(std::string title, AppAlert::Style style) {
    AppAlert a;
    a.title = std::move(title);
    a.message = "details of " + a.title;
    a.style = style;
    a.buttonTitle = "Got It";
    return a;
}

std::vector<QMessageBox*> visibleBoxes() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) boxes.push_back(box);
    }
    return boxes;
}

bool serveUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Without a window manager no window of the test becomes active, so the boxes take the application-modal
// path; each box runs its own event loop, in which a timer reads and closes it.
TEST(AlertBoxTest, TwoAlertsAppearOneAfterTheOtherAsRealBoxes) {
    auto store = AppStore::make(AppServices{});
    auto presenter = AppAlertPresenter::make(store, std::make_shared<QtAlertSurface>());
    std::vector<std::string> seen;
    std::size_t mostAtOnce = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto boxes = visibleBoxes();
        mostAtOnce = std::max(mostAtOnce, boxes.size());
        for (QMessageBox* box : boxes) {
            std::string line = box->text().toStdString() + " / " + box->informativeText().toStdString();
            line += box->icon() == QMessageBox::Warning ? " warning" : box->icon() == QMessageBox::Critical ? " critical" : "";
            line += box->windowModality() == Qt::ApplicationModal ? " modal" : "";
            line += " [" + (box->buttons().size() == 1 ? box->buttons().front()->text().toStdString() : "?") + "]";
            seen.push_back(line);
            box->buttons().front()->click();
        }
    });
    closer.start(50);
    store->alerts().enqueue(alert("First", AppAlert::Style::warning));
    store->alerts().enqueue(alert("Second", AppAlert::Style::critical));
    ASSERT_TRUE(serveUntil([&] { return store->alerts().queue().empty(); }));
    EXPECT_EQ(seen, (std::vector<std::string>{"First / details of First warning modal [Got It]",
                                              "Second / details of Second critical modal [Got It]"}));
    EXPECT_EQ(mostAtOnce, 1u);
    EXPECT_FALSE(presenter->presentingAlertID());
}

} // namespace
