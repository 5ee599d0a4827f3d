#include <QAccessible>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "Gallery.hpp"
#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Kit/QMIndicators.hpp"
#include "QuillmereApp/UI/Kit/QMNavigation.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "UISupport/Screens.hpp"

namespace {
QWidget* block(int height) {
    auto* w = new QWidget;
    w->setFixedHeight(height);
    return w;
}
} // namespace

TEST(KitPage, ScrollColumnGeometry) {
    struct Case { int offered; int x; int width; };
    for (const Case& c : {Case{1000, 90, 820}, Case{700, 28, 644}}) {
        Canvas canvas;
        auto* layout = kitgallery::column(canvas, {0, 0, 0, 0});
        auto* page = new QMPageScroll(820);
        QWidget* first = block(100);
        QWidget* second = block(100);
        QWidget* last = block(100);
        page->addWidget(first);
        page->addWidget(second);
        page->addWidget(last);
        layout->addWidget(page);
        canvas.resize(c.offered, 600);
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        settle();
        EXPECT_EQ(page->column()->x(), c.x) << c.offered;
        EXPECT_EQ(page->column()->width(), c.width) << c.offered;
        EXPECT_EQ(first->mapTo(page->widget(), QPoint(0, 0)).y(), 12);
        EXPECT_EQ(second->y() - (first->y() + first->height()), 24);
        EXPECT_EQ(page->widget()->height() - last->mapTo(page->widget(), QPoint(0, last->height())).y(), 28);
    }
}

TEST(KitPage, ToolbarSubtitleAndLongTitle) {
    for (Appearance a : kThemes) {
        theme(a);
        Canvas canvas;
        auto* layout = kitgallery::column(canvas, {0, 0, 0, 0});
        auto* withEmpty = new QMPageToolbar("History", QString(""));
        auto* absent = new QMPageToolbar("History", std::nullopt);
        auto* full = new QMPageToolbar(
            "A page title that is much too long to fit on one line of this narrow window", QString("1,204 sessions"),
            new QMBadge("beta", QMTone::accent, true), new QMBadge("local", QMTone::neutral, false));
        layout->addWidget(withEmpty);
        layout->addWidget(absent);
        layout->addWidget(full);
        layout->addStretch();
        canvas.resize(420, 260);
        grab(&canvas, "toolbar");
        EXPECT_EQ(withEmpty->subtitleLabel(), nullptr);
        EXPECT_EQ(withEmpty->sizeHint().height(), absent->sizeHint().height());
        EXPECT_TRUE(full->titleLabel()->shownText().endsWith(QChar(0x2026)));
        EXPECT_EQ(full->titleLabel()->height(), QFontMetrics(full->titleLabel()->font()).height());
    }
}

TEST(KitSidebar, SelectionHoverAndPress) {
    for (Appearance a : kThemes) {
        theme(a);
        Canvas canvas;
        auto* column = kitgallery::column(canvas, {12, 0, 12, 12}, 2);
        column->addWidget(new QMSidebarSectionHeader("Settings"));
        auto* general = new QMSidebarEntry("gearshape", "General");
        auto* audio = new QMSidebarEntry("mic.fill", "Audio", new QMBadge("2", QMTone::accent, false));
        auto* history = new QMSidebarEntry("trash", "History and very long entry title that is cut");
        general->setSelected(true);
        column->addWidget(general);
        column->addWidget(audio);
        column->addWidget(history);
        column->addStretch();
        canvas.resize(220, 200);
        const Shot before = grab(&canvas, "sidebar");
        EXPECT_EQ(general->height(), 36);
        const QRectF titleBefore = audio->titleRect();
        const int yBefore = audio->y();

        // Hover: border-strong at half opacity over the canvas.
        QTest::mouseMove(audio, QPoint(audio->width() - 30, 10));
        EXPECT_TRUE(waitUntil([&] { return audio->isHovering(); }));
        const QColor strong = qmColor(QMColor::borderStrong), bg = qmColor(QMColor::canvas);
        const QColor half((strong.red() + bg.red()) / 2, (strong.green() + bg.green()) / 2, (strong.blue() + bg.blue()) / 2);
        Shot hover = grab(&canvas, "sidebar-hover");
        const QPoint probe = audio->mapTo(&canvas, QPoint(audio->width() / 2 + 40, 4));
        EXPECT_PIXEL(hover, probe.x(), probe.y(), half, 2);
        QTest::mousePress(audio, Qt::LeftButton, {}, QPoint(audio->width() - 30, 10));
        Shot pressed = grab(&canvas, "sidebar-pressed");
        EXPECT_PIXEL(pressed, probe.x(), probe.y(), strong, 2);
        QSignalSpy clicks(audio, &QAbstractButton::clicked);
        QTest::mouseRelease(audio, Qt::LeftButton, {}, QPoint(audio->width() - 30, 10));
        ASSERT_EQ(clicks.count(), 1);
        // The caller moves the selection; nothing else moves.
        general->setSelected(false);
        audio->setSelected(true);
        QTest::mouseMove(&canvas, QPoint(5, canvas.height() - 5));
        EXPECT_TRUE(waitUntil([&] { return !audio->isHovering(); }));
        const Shot after = grab(&canvas, "sidebar-selected");
        EXPECT_EQ(audio->height(), 36);
        EXPECT_EQ(audio->y(), yBefore);
        EXPECT_EQ(audio->titleRect(), titleBefore);
        const QPoint face = audio->mapTo(&canvas, QPoint(audio->width() / 2 + 40, 10));
        EXPECT_PIXEL(after, face.x(), face.y(), qmColor(QMColor::keycapFace), 2);
        const QPoint lip = audio->mapTo(&canvas, QPoint(audio->width() / 2 + 40, 34));
        EXPECT_PIXEL(after, lip.x(), lip.y(), qmColor(QMColor::keycapBase), 2);
        QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(audio);
        EXPECT_TRUE(acc->state().selected);
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(general)->state().selected);
        EXPECT_EQ(acc->role(), QAccessible::Button);
    }
}

TEST(KitScroller, ThinScrollerIsEightWide) {
    for (Appearance a : kThemes) {
        theme(a);
        Canvas canvas;
        auto* layout = kitgallery::column(canvas, {0, 0, 0, 0});
        auto* page = new QMPageScroll(400);
        for (int i = 0; i < 8; ++i)
            page->addWidget(new QMBanner(QString("Section %1").arg(i + 1), QString("Scrolled content."), QMTone::neutral));
        layout->addWidget(page);
        canvas.resize(300, 300);
        page->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        const Shot shot = grab(&canvas, "thin-scroller");
        // The knob: 6 wide in the middle of the 8-wide bar, its colour over the track over the canvas.
        QScrollBar* bar = page->verticalScrollBar();
        const QPoint knob = bar->mapTo(&canvas, QPoint(bar->width() / 2, 12));
        auto over = [](const QColor& top, const QColor& under) {
            const double a = top.alphaF();
            return QColor::fromRgbF(top.redF() * a + under.redF() * (1 - a), top.greenF() * a + under.greenF() * (1 - a),
                                    top.blueF() * a + under.blueF() * (1 - a));
        };
        const QColor expected = over(QMThinScrollerStyle::knobColor(), over(QMThinScrollerStyle::trackColor(), qmColor(QMColor::canvas)));
        EXPECT_PIXEL(shot, knob.x(), knob.y(), expected, 3);
        const QPoint outside = bar->mapTo(&canvas, QPoint(0, 12));
        EXPECT_PIXEL(shot, outside.x(), outside.y(), qmColor(QMColor::canvas), 1); // the track is inset 2
        EXPECT_EQ(page->verticalScrollBar()->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                                                   page->verticalScrollBar()), 8);
        qmApplyThinScrollers(page); // a second pass keeps the same style
        EXPECT_EQ(page->verticalScrollBar()->sizeHint().width(), 8);
    }
}

// A settings window put together from the kit: sidebar, toolbar, page column of sections.
TEST(KitGallery, SettingsPageComposition) {
    for (Appearance a : kThemes) {
        theme(a);
        Canvas window;
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto* sidebar = new QWidget;
        sidebar->setFixedWidth(220);
        auto* entries = kitgallery::column(*sidebar, {12, 0, 12, 12}, 2);
        entries->addWidget(new QMSidebarSectionHeader("Dictation"));
        auto* general = new QMSidebarEntry("gearshape", "General");
        general->setSelected(true);
        entries->addWidget(general);
        entries->addWidget(new QMSidebarEntry("mic.fill", "Audio"));
        entries->addWidget(new QMSidebarEntry("trash", "History"));
        entries->addStretch();
        row->addWidget(sidebar);
        auto* main = new QWidget;
        auto* mainColumn = kitgallery::column(*main, {0, 0, 0, 0}, 0);
        mainColumn->addWidget(new QMPageToolbar("General", QString("Startup, sounds and the recording key"),
                                                new QMBadge("beta", QMTone::accent, true)));
        auto* page = new QMPageScroll(820);
        auto* box = new QMGroupBox;
        box->addWidget(new QMFormRow("Launch at login", std::nullopt, QString("Starts Quillmere when you log in."),
                                     new QMSwitch("Launch at login")));
        box->addWidget(new QMDivider);
        box->addWidget(new QMFormRow("Recording key", QString("Hold to dictate, release to type."), std::nullopt,
                                     new QMKeycapLabel("Right Ctrl", 12)));
        page->addWidget(new QMSection("Startup", QString("These apply to this user only."), box));
        page->addWidget(new QMBanner("Microphone access is off", QString("Allow it in the desktop's privacy settings."),
                                     QMTone::warning));
        mainColumn->addWidget(page, 1);
        row->addWidget(main, 1);
        window.resize(1100, 560);
        QMPageToolbar* toolbar = static_cast<QMPageToolbar*>(mainColumn->itemAt(0)->widget());
        grab(&window, "settings-page");
        EXPECT_EQ(page->column()->width(), 820);
        // The accessory follows the title, 12 points after it.
        auto* badge = toolbar->findChild<QMBadge*>();
        ASSERT_NE(badge, nullptr);
        EXPECT_EQ(badge->x() - (toolbar->titleLabel()->x() + toolbar->titleLabel()->width()), 12);
        EXPECT_EQ(general->height(), 36);
    }
}
