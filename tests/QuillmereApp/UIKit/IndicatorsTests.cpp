#include <QAccessible>
#include <QHBoxLayout>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "Gallery.hpp"
#include "QuillmereApp/UI/Kit/QMIndicators.hpp"
#include "UISupport/Screens.hpp"

TEST(KitIndicators, GalleryAndGeometry) {
    for (Appearance a : kThemes) {
        theme(a);
        Canvas canvas;
        auto* column = kitgallery::column(canvas, {16, 16, 16, 16}, 12);
        auto* labels = new QHBoxLayout;
        QMStatusLabel* label = nullptr;
        for (QMTone t : {QMTone::neutral, QMTone::accent, QMTone::success, QMTone::warning, QMTone::danger}) {
            auto* l = new QMStatusLabel("Ready", t);
            if (!label) label = l;
            labels->addWidget(l);
        }
        labels->addWidget(new QMStatusDot(QMTone::success, 8, false));
        labels->addWidget(new QMStatusDot(QMTone::danger, 8, true));
        labels->addStretch();
        column->addLayout(labels);
        auto* badges = new QHBoxLayout;
        auto* upper = new QMBadge("beta", QMTone::accent, true);
        auto* plain = new QMBadge("beta", QMTone::neutral, false);
        badges->addWidget(upper);
        badges->addWidget(plain);
        badges->addStretch();
        column->addLayout(badges);
        auto* empty = new QMProgressBar(-0.2);
        auto* full = new QMProgressBar(1.5);
        column->addWidget(empty);
        column->addWidget(full);
        auto* meter = new QMLevelMeter(0.85, 10, true);
        auto* inactive = new QMLevelMeter(0.85, 10, false);
        column->addWidget(meter);
        column->addWidget(inactive);
        canvas.resize(480, 200);
        const Shot shot = grab(&canvas, "indicators");

        EXPECT_EQ(label->height(), 24);
        EXPECT_EQ(upper->shownText(), "BETA");
        EXPECT_EQ(upper->textFont().pixelSize(), 10);
        EXPECT_TRUE(upper->textFont().styleHint() == QFont::Monospace || upper->textFont().family().contains("Mono"));
        EXPECT_EQ(plain->shownText(), "beta");
        EXPECT_EQ(plain->textFont().pixelSize(), 11);
        EXPECT_EQ(empty->height(), 4);
        const QPoint e = empty->mapTo(&canvas, QPoint(empty->width() - 3, 2));
        EXPECT_PIXEL(shot, e.x(), e.y(), qmColor(QMColor::track), 1); // nothing filled at -0.2
        const QPoint f = full->mapTo(&canvas, QPoint(full->width() - 3, 2));
        EXPECT_PIXEL(shot, f.x(), f.y(), qmColor(QMColor::accent), 1); // full at 1.5
        // 0.85 of ten lights nine: index 8 in the danger colour, index 9 stays unlit.
        const QPoint s8 = meter->mapTo(&canvas, QPoint(8 * 11 + 4, 4));
        EXPECT_PIXEL(shot, s8.x(), s8.y(), qmColor(QMColor::dangerForeground), 1);
        const QPoint s0 = meter->mapTo(&canvas, QPoint(4, 4));
        EXPECT_PIXEL(shot, s0.x(), s0.y(), qmColor(QMColor::accent), 1);
        // The inactive meter shows the same segment at half opacity over the canvas.
        const QPoint i0 = inactive->mapTo(&canvas, QPoint(4, 4));
        const QColor accent = qmColor(QMColor::accent), bg = qmColor(QMColor::canvas);
        const QColor half((accent.red() + bg.red()) / 2, (accent.green() + bg.green()) / 2, (accent.blue() + bg.blue()) / 2);
        EXPECT_PIXEL(shot, i0.x(), i0.y(), half, 2);
        EXPECT_EQ(inactive->drawnOpacity(), 0.5);
    }
}

TEST(KitIndicators, AccessibleValuesReadThePercent) {
    QMLevelMeter meter(0.4, 10, true);
    QMProgressBar bar(-0.2);
    QMLevelMeter none(0.4, 0, true);
    struct Case { QWidget* widget; const char* name; const char* value; };
    for (const Case& c : {Case{&meter, "Input level", "40 percent"}, Case{&bar, "", "-20 percent"},
                          Case{&none, "Input level", "40 percent"}}) {
        QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(c.widget);
        ASSERT_NE(acc, nullptr);
        EXPECT_EQ(acc->text(QAccessible::Name), c.name);
        EXPECT_EQ(acc->text(QAccessible::Value), c.value);
    }
    EXPECT_EQ(none.sizeHint().width(), 0);
}

TEST(KitStatTile, EmphasizedIsTallerAndLongValuesShrinkThenElide) {
    for (Appearance a : kThemes) {
        theme(a);
        Canvas canvas;
        auto* row = new QHBoxLayout(&canvas);
        row->setContentsMargins(16, 16, 16, 30);
        row->setSpacing(12);
        auto* normal = new QMStatTile("Words", "12,480", QString("this week"), false);
        auto* emphasized = new QMStatTile("Words", "12,480", QString("this week"), true);
        auto* tight = new QMStatTile("Sessions", "12,345,678", std::nullopt, false);
        auto* tighter = new QMStatTile("Sessions", "1,234,567,890,123,456", std::nullopt, false);
        tight->setFixedWidth(170);
        tighter->setFixedWidth(170);
        row->addWidget(normal);
        row->addWidget(emphasized);
        row->addWidget(tight);
        row->addWidget(tighter);
        canvas.resize(760, 150);
        const Shot shot = grab(&canvas, "stat-tiles");
        EXPECT_EQ(emphasized->sizeHint().height() - normal->sizeHint().height(), 4);
        // The dark keycap's 5-point base strip at the bottom of the emphasized tile.
        const QPoint base = emphasized->mapTo(&canvas, QPoint(emphasized->width() / 2, emphasized->height() - 2));
        EXPECT_PIXEL(shot, base.x(), base.y(), qmColor(QMColor::keycapDarkBase), 2);
        EXPECT_EQ(normal->valuePixelSize(), 28);
        EXPECT_LT(tight->valuePixelSize(), 28);
        EXPECT_GE(tight->valuePixelSize(), 28 * 0.7);
        EXPECT_EQ(tight->shownValue(), "12,345,678");
        EXPECT_EQ(tighter->valuePixelSize(), 28 * 0.7);
        EXPECT_TRUE(tighter->shownValue().endsWith(QChar(0x2026)));
    }
}

TEST(KitKeyValueRow, ElidesInTheMiddleAndKeepsAGap) {
    for (Appearance a : kThemes) {
        theme(a);
        Canvas canvas;
        auto* column = new QVBoxLayout(&canvas);
        auto* shortRow = new QMKeyValueRow("Model", "Base (English)");
        auto* longRow = new QMKeyValueRow("Folder", "/home/someone/.local/share/Quillmere/Models/base-english-v2/weights");
        column->addWidget(shortRow);
        column->addWidget(longRow);
        canvas.resize(300, 80);
        grab(&canvas, "key-value");
        EXPECT_EQ(shortRow->shownValue(), "Base (English)");
        const QString shown = longRow->shownValue();
        EXPECT_TRUE(shown.startsWith("/home")) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith("weights")) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QChar(0x2026)));
        EXPECT_GE(longRow->valueRect().left() - longRow->keyRect().right(), 8);
    }
}
