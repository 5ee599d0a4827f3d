#include <cmath>

#include <QAccessible>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "Gallery.hpp"
#include "UISupport/Screens.hpp"

namespace {

// A row of swatches, one per token, each painted through the kit's resolution.
class Swatches final : public QWidget {
public:
    Swatches() { setFixedSize(32 * 20, 20); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (const auto& t : kit::colorTokens())
            p.fillRect(static_cast<int>(t.color) * 20, 0, 20, 20, qmColor(t.color));
    }
};

} // namespace

TEST(KitGallery, EveryTokenSamplesItsValueInBothThemes) {
    Swatches swatches;
    for (Appearance a : kThemes) {
        theme(a);
        const Shot shot = grab(&swatches, "tokens");
        for (const auto& t : kit::colorTokens()) {
            const QColor expected = rgb(a == Appearance::dark ? t.dark : t.light);
            EXPECT_PIXEL(shot, static_cast<int>(t.color) * 20 + 10, 10, expected, 0) << t.name;
        }
    }
}

TEST(KitButtons, SmallSecondarySinksWhileHeld) {
    theme(Appearance::light);
    Canvas canvas;
    auto* button = new QMButton("Hold", kit::QMButtonVariant::secondary, kit::QMButtonSize::small, &canvas);
    button->move(20, 20);
    button->resize(button->sizeHint());
    canvas.resize(200, 80);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    EXPECT_EQ(button->height(), 27);
    EXPECT_EQ(button->keyRect().height(), 27);
    const QRectF restLabel = button->labelRect();
    // At rest the raised key glows below itself; held down it does not.
    const QPoint below = button->mapTo(&canvas, QPoint(button->width() / 2, button->height() + 3));
    const Shot rest = grab(&canvas, "button-small-rest");
    EXPECT_LT(luminance(rest.image.pixelColor(below)), luminance(qmColor(QMColor::canvas))) << rest.path;
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_TRUE(button->state().pressed);
    EXPECT_EQ(button->keyRect().height(), 25);
    EXPECT_EQ(button->keyRect().bottom(), 27); // the bottom edge stays
    EXPECT_EQ(button->labelRect().top() - restLabel.top(), 2);
    const Shot held = grab(&canvas, "button-small-pressed");
    EXPECT_PIXEL(held, below.x(), below.y(), qmColor(QMColor::canvas), 1);
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(button->keyRect().height(), 27);
}

TEST(KitButtons, ALeadingSymbolStandsBeforeTheTextAndWidensTheKey) {
    theme(Appearance::light);
    Canvas canvas;
    auto* plain = new QMButton("Settings", kit::QMButtonVariant::secondary, kit::QMButtonSize::large, &canvas);
    auto* withSymbol = new QMButton("Settings", kit::QMButtonVariant::secondary, kit::QMButtonSize::large, &canvas);
    withSymbol->setLeadingSymbol("gearshape");
    const double icon = QFontMetricsF(qmFont(kit::buttonMetrics(kit::QMButtonSize::large).font)).height();
    EXPECT_NEAR(withSymbol->sizeHint().width() - plain->sizeHint().width(), icon + 6, 1);
    // Same size for both: the centred text alone starts about half a symbol in, so only the one with the
    // symbol has ink in the symbol's left half.
    plain->setGeometry(20, 20, withSymbol->sizeHint().width(), withSymbol->sizeHint().height());
    withSymbol->setGeometry(20, 80, withSymbol->sizeHint().width(), withSymbol->sizeHint().height());
    canvas.resize(withSymbol->width() + 40, 140);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    const Shot shot = grab(&canvas, "button-leading-symbol");
    auto inkBeforeText = [&](QMButton* button) {
        const QRectF label = button->labelRect();
        const QPoint origin = button->mapTo(&canvas, QPoint(0, 0));
        const QColor fill = shot.image.pixelColor(origin + QPoint(int(label.left()) - 4, int(label.center().y())));
        int ink = 0;
        for (int x = int(label.left()); x < int(label.left() + icon / 2) - 1; ++x) {
            for (int y = int(label.center().y() - icon / 2); y < int(label.center().y() + icon / 2); ++y) {
                if (std::abs(luminance(shot.image.pixelColor(origin + QPoint(x, y))) - luminance(fill)) > 40) ++ink;
            }
        }
        return ink;
    };
    EXPECT_GT(inkBeforeText(withSymbol), 5) << shot.path;
    EXPECT_EQ(inkBeforeText(plain), 0) << shot.path;
}

TEST(KitButtons, DropsAndFlatFades) {
    struct Case { kit::QMButtonVariant variant; kit::QMButtonSize size; double drop; double opacity; };
    const Case cases[] = {
        {kit::QMButtonVariant::secondary, kit::QMButtonSize::regular, 2, 1},
        {kit::QMButtonVariant::primary, kit::QMButtonSize::large, 3, 1},
        {kit::QMButtonVariant::plain, kit::QMButtonSize::regular, 0, 0.7},
        {kit::QMButtonVariant::quiet, kit::QMButtonSize::small, 0, 0.7},
    };
    for (const Case& c : cases) {
        QMButton button("Label", c.variant, c.size);
        button.resize(button.sizeHint());
        button.show();
        const QRectF rest = button.labelRect();
        QTest::mousePress(&button, Qt::LeftButton);
        EXPECT_EQ(button.labelRect().top() - rest.top(), c.drop);
        EXPECT_EQ(button.currentOpacity(), c.opacity);
        QTest::mouseRelease(&button, Qt::LeftButton);
        EXPECT_EQ(button.currentOpacity(), 1);
    }
}

TEST(KitButtons, DisabledPrimaryIsDimAndSilent) {
    theme(Appearance::light);
    Canvas canvas;
    auto* button = new QMButton("Install", kit::QMButtonVariant::primary, kit::QMButtonSize::large, &canvas);
    button->setEnabled(false);
    button->move(10, 10);
    button->resize(120, button->sizeHint().height());
    canvas.resize(140, 60);
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(button->state().pressed);
    EXPECT_EQ(button->keyRect().top(), 0);
    const Shot shot = grab(&canvas, "button-primary-disabled");
    // A face pixel away from the label: the accent at 45 % over the canvas.
    EXPECT_PIXEL(shot, 10 + 6, 10 + 16, QColor(240, 188, 173), 2);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicks.count(), 0);
}

TEST(KitButtons, GalleryLongLabelAndIconKeys) {
    for (Appearance a : kThemes) {
        theme(a);
        Canvas canvas;
        auto* column = kitgallery::column(canvas, {16, 16, 16, 16}, 10);
        QList<QMButton*> buttons;
        for (auto size : {kit::QMButtonSize::small, kit::QMButtonSize::regular, kit::QMButtonSize::large}) {
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            for (auto v : {kit::QMButtonVariant::primary, kit::QMButtonVariant::secondary, kit::QMButtonVariant::plain,
                           kit::QMButtonVariant::quiet, kit::QMButtonVariant::destructive}) {
                auto* b = new QMButton("Button", v, size);
                row->addWidget(b);
            }
            row->addStretch();
            column->addLayout(row);
        }
        auto* longLabel = new QMButton("A label far too long for the width this button is offered", kit::QMButtonVariant::secondary,
                                       kit::QMButtonSize::regular);
        longLabel->setFixedWidth(160);
        column->addWidget(longLabel);
        auto* icons = new QHBoxLayout;
        auto* trash = new QMIconButton("trash", "Delete", QMColor::dangerForeground);
        icons->addWidget(trash);
        icons->addWidget(new QMKeycapLabel("⌥ Space", 13));
        icons->addWidget(new QMKeycapLabel("F5", 18));
        icons->addStretch();
        column->addLayout(icons);
        canvas.resize(520, 260);
        grab(&canvas, "buttons");
        EXPECT_EQ(longLabel->height(), 31); // one line, not wrapped
        EXPECT_EQ(trash->size(), QSize(28, 28));
        EXPECT_EQ(trash->toolTip(), "Delete");
    }
}

TEST(KitSegmented, ClickSelectsAndReports) {
    for (Appearance a : kThemes) {
        theme(a);
        Canvas canvas;
        auto* control = new QMSegmentedControl(
            "Mode", {{QVariant("a"), "Auto", false, {}}, {QVariant("m"), "Manual", true, "gearshape"}, {QVariant("o"), "Off", false, {}}},
            kit::QMButtonSize::regular, &canvas);
        control->move(16, 16);
        control->setSelection(QVariant("none"));
        canvas.resize(320, 70);
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        control->adjustSize();
        EXPECT_EQ(control->height(), 37);
        EXPECT_EQ(control->selectedIndex(), -1);
        const Shot none = grab(&canvas, "segmented-none");
        // No keycap anywhere: every segment shows the track where a key's face would be.
        for (auto* b : control->segmentButtons()) {
            EXPECT_FALSE(b->isSelected());
            const QPoint face = b->mapTo(&canvas, QPoint(6, 2));
            EXPECT_PIXEL(none, face.x(), face.y(), qmColor(QMColor::track), 1);
        }
        QSignalSpy spy(control, &QMSegmentedControl::selected);
        QTest::mouseClick(control->segmentButtons()[1], Qt::LeftButton);
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toString(), "m");
        EXPECT_EQ(control->selectedIndex(), 1);
        QAccessibleInterface* chosen = QAccessible::queryAccessibleInterface(control->segmentButtons()[1]);
        ASSERT_NE(chosen, nullptr);
        EXPECT_TRUE(chosen->state().selected);
        EXPECT_EQ(chosen->text(QAccessible::Name), "Manual");
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(control->segmentButtons()[0])->state().selected);
        // Clicking the selected segment reports it again and nothing moves.
        QTest::mouseClick(control->segmentButtons()[1], Qt::LeftButton);
        EXPECT_EQ(spy.count(), 2);
        EXPECT_EQ(control->selectedIndex(), 1);
        grab(&canvas, "segmented");
    }
}

TEST(KitSwitch, ClickTurnsItOnAndDisabledIgnoresClicks) {
    for (Appearance a : kThemes) {
        theme(a);
        Canvas canvas;
        auto* sw = new QMSwitch("Launch at login", &canvas);
        sw->move(10, 10);
        canvas.resize(58, 42);
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        EXPECT_EQ(sw->size(), QSize(38, 22));
        Shot off = grab(&canvas, "switch-off");
        EXPECT_PIXEL(off, 10 + 30, 10 + 11, rgb(a == Appearance::dark ? 0x0F0E15 : 0xDDDDE4), 1);
        QTest::mouseClick(sw, Qt::LeftButton);
        EXPECT_TRUE(sw->isChecked());
        const Shot on = grab(&canvas, "switch-on");
        EXPECT_PIXEL(on, 10 + 8, 10 + 8, rgb(0xF2805A), 1);     // track
        EXPECT_PIXEL(on, 10 + 8, 10 + 20, rgb(0xCF6440), 1);    // lip, inset 6 from the left
        EXPECT_PIXEL(on, 10 + 5, 10 + 19, rgb(0xF2805A), 3);    // outside the lip's inset
        EXPECT_PIXEL(on, 10 + 27, 10 + 11, QColor(Qt::white), 1); // knob on the trailing side
        sw->setEnabled(false);
        QTest::mouseClick(sw, Qt::LeftButton);
        EXPECT_TRUE(sw->isChecked());
        const Shot disabled = grab(&canvas, "switch-disabled");
        const QColor accent = rgb(0xF2805A), bg = qmColor(QMColor::canvas);
        auto mix = [](int fg, int back) { return static_cast<int>(std::lround(fg * 0.45 + back * 0.55)); };
        const QColor dimmed(mix(accent.red(), bg.red()), mix(accent.green(), bg.green()), mix(accent.blue(), bg.blue()));
        EXPECT_PIXEL(disabled, 10 + 8, 10 + 8, dimmed, 2);
        QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(sw);
        ASSERT_NE(acc, nullptr);
        EXPECT_EQ(acc->text(QAccessible::Name), "Launch at login");
        EXPECT_TRUE(acc->state().checkable);
        EXPECT_TRUE(acc->state().checked);
    }
}

TEST(KitSymbols, EveryNameResolvesWithTheInstalledTheme) {
    const QStringList names = qmSymbolNames();
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        const QIcon icon = qmSymbol(name);
        EXPECT_FALSE(icon.isNull()) << name.toStdString() << " -> " << qmSymbolIconName(name).toStdString();
        EXPECT_FALSE(icon.pixmap(16, 16).isNull()) << name.toStdString();
    }
    EXPECT_TRUE(qmSymbol("no.such.symbol").isNull());
}

TEST(KitKeycap, AccessibleNameAndSizes) {
    QMKeycapLabel small("K", 12);
    QMKeycapLabel big("F5", 18);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&small)->text(QAccessible::Name), "Shortcut K");
    EXPECT_GT(big.sizeHint().height(), small.sizeHint().height());
    QMKeycapLabel empty("", 13);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&empty)->text(QAccessible::Name), "Shortcut ");
}

TEST(KitButtons, WithAnimationsOnAPressEasesInsteadOfJumping) {
    QMTheme::setAnimationsEnabled(true);
    QMButton button("Ease", kit::QMButtonVariant::secondary, kit::QMButtonSize::regular);
    button.resize(button.sizeHint());
    button.show();
    QTest::mousePress(&button, Qt::LeftButton);
    // The press is reported at once; the key starts its 0.1 s move from where it rested.
    EXPECT_TRUE(button.state().pressed);
    EXPECT_LT(button.keyRect().top(), 2);
    QTest::mouseRelease(&button, Qt::LeftButton);
    QMTheme::setAnimationsEnabled(false);
}
