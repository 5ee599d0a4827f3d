#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "Gallery.hpp"
#include "QuillmereApp/UI/Kit/QMInputs.hpp"
#include "UISupport/Screens.hpp"

TEST(KitSelect, HeightsChoiceAndTruncation) {
    for (Appearance a : kThemes) {
        theme(a);
        Canvas canvas;
        auto* column = kitgallery::column(canvas, {20, 20, 20, 20}, 10);
        const QList<QMOption> options{{QVariant(1), "Fast"}, {QVariant(2), "Balanced"}, {QVariant(3), "Accurate"}};
        QList<QMSelect*> selects;
        for (auto size : {kit::QMButtonSize::small, kit::QMButtonSize::regular, kit::QMButtonSize::large}) {
            auto* s = new QMSelect("Quality", options, QVariant(2), "Balanced", size);
            s->setFixedWidth(300);
            selects.append(s);
            column->addWidget(s);
        }
        auto* longText = new QMSelect("Model", options, QVariant(1),
                                      "A model name far too long to fit into the key of this select", kit::QMButtonSize::regular);
        longText->setFixedWidth(300);
        column->addWidget(longText);
        auto* chip = new QMFilterChip("Status", {QVariant("all"), QVariant("done")}, QVariant("all"),
                                      [](const QVariant& v) { return v.toString() == "all" ? QString("All") : QString("Done"); });
        column->addWidget(chip, 0, Qt::AlignLeft);
        auto* iconMenu = new QMIconMenu("ellipsis", "More actions");
        iconMenu->menu()->addAction("Export");
        column->addWidget(iconMenu);
        canvas.resize(340, 260);
        grab(&canvas, "selects");

        EXPECT_EQ(selects[0]->height(), 27);
        EXPECT_EQ(selects[1]->height(), 31);
        EXPECT_EQ(selects[2]->height(), 40);
        EXPECT_EQ(selects[1]->width(), 300);
        EXPECT_EQ(selects[1]->width() - selects[1]->chevronRect().right(), 9);
        EXPECT_TRUE(longText->shownText().endsWith(QChar(0x2026)));
        EXPECT_TRUE(longText->shownText().startsWith("A model"));
        EXPECT_EQ(chip->height(), 26);
        EXPECT_EQ(chip->width(), chip->sizeHint().width());
        EXPECT_EQ(iconMenu->size(), QSize(28, 28));

        // Choosing an option by clicking it in the opened menu.
        QSignalSpy chosen(selects[1], &QMMenuFace::selected);
        QTest::mouseClick(selects[1], Qt::LeftButton);
        QMenu* menu = selects[1]->menu();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QAction* accurate = menu->actions().at(2);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(accurate).center());
        ASSERT_EQ(chosen.count(), 1);
        EXPECT_EQ(selects[1]->selection().toInt(), 3);
        EXPECT_TRUE(accurate->isChecked());
        QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(selects[1]);
        EXPECT_EQ(acc->text(QAccessible::Name), "Quality");
    }
}

TEST(KitTextInput, FocusChromeSizesAndDisabled) {
    for (Appearance a : kThemes) {
        theme(a);
        Canvas canvas;
        auto* column = kitgallery::column(canvas, {20, 20, 20, 20});
        QList<QMTextField*> fields;
        for (auto size : {kit::QMButtonSize::small, kit::QMButtonSize::regular, kit::QMButtonSize::large}) {
            auto* f = new QMTextField(size, "Placeholder");
            fields.append(f);
            column->addWidget(f);
        }
        auto* disabled = new QMTextField(kit::QMButtonSize::regular, "Disabled");
        disabled->lineEdit()->setText("Read only");
        disabled->setEnabled(false);
        column->addWidget(disabled);
        canvas.resize(320, 220);
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        EXPECT_GE(fields[0]->frameRect().height(), 27);
        EXPECT_GE(fields[1]->frameRect().height(), 31);
        EXPECT_GE(fields[2]->frameRect().height(), 40);
        EXPECT_EQ(fields[0]->lineEdit()->font().pixelSize(), 12);
        EXPECT_EQ(fields[1]->lineEdit()->font().pixelSize(), 13);

        QMTextField* field = fields[1];
        const Shot rest = grab(&canvas, "text-fields");
        const QPoint borderTop = field->mapTo(&canvas, QPoint(field->width() / 2, 2));
        EXPECT_PIXEL(rest, borderTop.x(), borderTop.y(), qmColor(QMColor::borderStrong), 2);
        // Text starts 10 in from the frame.
        const QRect cursor = field->lineEdit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        EXPECT_NEAR(field->lineEdit()->mapTo(field, cursor.topLeft()).x() + cursor.width() / 2 - field->frameRect().left(), 10, 2);

        // Window activation comes from the X server, asynchronously.
        canvas.activateWindow();
        QApplication::setActiveWindow(&canvas);
        field->lineEdit()->setFocus();
        ASSERT_TRUE(waitUntil([&] {
            if (!field->lineEdit()->hasFocus()) field->lineEdit()->setFocus();
            return field->isFocused();
        }));
        const Shot focused = grab(&canvas, "text-fields-focused");
        const QPoint top = field->mapTo(&canvas, QPoint(field->width() / 2, 2));
        EXPECT_PIXEL(focused, top.x(), top.y(), rgb(0xF2805A), 2);      // 1.5-point accent border
        const QPoint glow = field->mapTo(&canvas, QPoint(field->width() / 2, 0));
        const QColor bg = qmColor(QMColor::canvas);
        const QColor expectedGlow(bg.red() + (0xF2 - bg.red()) / 4, bg.green() + (0x80 - bg.green()) / 4,
                                  bg.blue() + (0x5A - bg.blue()) / 4);
        EXPECT_PIXEL(focused, glow.x(), glow.y(), expectedGlow, 12);    // 2-point 25 % glow outside
        EXPECT_NE(disabled->graphicsEffect(), nullptr);
    }
}

TEST(KitTextInput, SearchFieldClearButton) {
    for (Appearance a : kThemes) {
        theme(a);
        Canvas canvas;
        auto* column = kitgallery::column(canvas, {20, 20, 20, 20});
        auto* search = new QMSearchField("Search history", 240);
        column->addWidget(search);
        canvas.resize(300, 80);
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        EXPECT_EQ(search->frameRect().width(), 240);
        EXPECT_GE(search->frameRect().height(), 30);
        EXPECT_FALSE(search->clearButton()->isVisible());
        grab(&canvas, "search-empty");
        QTest::keyClicks(search->lineEdit(), "w");
        EXPECT_TRUE(search->clearButton()->isVisible());
        QTest::keyClicks(search->lineEdit(), "ords");
        grab(&canvas, "search-typed");
        EXPECT_EQ(QAccessible::queryAccessibleInterface(search->clearButton())->text(QAccessible::Name), "Clear search");
        QTest::mouseClick(search->clearButton(), Qt::LeftButton);
        EXPECT_TRUE(search->lineEdit()->text().isEmpty());
        EXPECT_FALSE(search->clearButton()->isVisible());
    }
}

TEST(KitSlider, AccessoryWidthAndSnapping) {
    for (Appearance a : kThemes) {
        theme(a);
        Canvas canvas;
        auto* column = kitgallery::column(canvas, {20, 20, 20, 20});
        auto* slider = new QMSliderAccessory(1.0, 0.5, 3.0, 0.25, "1.0 s", 160);
        column->addWidget(slider, 0, Qt::AlignLeft);
        canvas.resize(300, 70);
        grab(&canvas, "slider");
        EXPECT_EQ(slider->width(), 232);
        QSignalSpy spy(slider, &QMSliderAccessory::valueChanged);
        slider->slider()->setValue(slider->slider()->value() + 3);
        ASSERT_EQ(spy.count(), 1);
        EXPECT_DOUBLE_EQ(slider->value(), 1.75);
        QTest::keyClick(slider->slider(), Qt::Key_End);
        EXPECT_DOUBLE_EQ(slider->value(), 3.0);
    }
}
