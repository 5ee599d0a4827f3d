#include <QAccessible>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "Gallery.hpp"
#include "QuillmereApp/UI/Kit/QMNavigation.hpp"
#include "QuillmereApp/UI/Settings/SettingsElements.hpp"
#include "UISupport/Screens.hpp"

namespace {
QWidget* cardContent() {
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new SettingsRow("Language", "Spoken language of your dictation.",
                                      new SettingsMetadataPill("auto-detect")));
    column->addWidget(new SettingsRow("Paste result", "", new SettingsSwitch("Paste result")));
    return w;
}
} // namespace

TEST(SettingsLayout, CardFoldsByHeaderAndChevron) {
    for (Appearance a : kThemes) {
        theme(a);
        Canvas canvas;
        auto* column = kitgallery::column(canvas, {20, 20, 20, 30}, 20);
        auto* card = new SettingsCard("Transcription", QString("How speech becomes text."), true, false, cardContent);
        auto* fixed = new SettingsCard("About", std::nullopt, false, true, cardContent);
        column->addWidget(card);
        column->addWidget(fixed);
        column->addStretch();
        canvas.resize(460, 360);
        grab(&canvas, "settings-card-folded");
        EXPECT_EQ(card->body(), nullptr);
        ASSERT_NE(card->chevron(), nullptr);
        EXPECT_EQ(card->chevron()->accessibleName(), "Expand Transcription");
        QTest::mouseClick(card->header(), Qt::LeftButton, {}, QPoint(40, 8));
        ASSERT_NE(card->body(), nullptr);
        EXPECT_TRUE(card->body()->isVisible());
        EXPECT_EQ(card->chevron()->accessibleName(), "Collapse Transcription");
        grab(&canvas, "settings-card-open");
        QTest::mouseClick(card->chevron(), Qt::LeftButton);
        EXPECT_EQ(card->body(), nullptr);
        EXPECT_EQ(card->chevron()->accessibleName(), "Expand Transcription");
        QTest::mouseClick(card->chevron(), Qt::LeftButton);
        EXPECT_TRUE(card->isExpanded());

        // A card that cannot fold has no chevron and ignores header clicks.
        EXPECT_EQ(fixed->chevron(), nullptr);
        QWidget* body = fixed->body();
        QTest::mouseClick(fixed->header(), Qt::LeftButton, {}, QPoint(20, 8));
        EXPECT_TRUE(fixed->isExpanded());
        EXPECT_EQ(fixed->body(), body);
    }
}

TEST(SettingsLayout, EditorBoxSliderPairAndButtons) {
    for (Appearance a : kThemes) {
        theme(a);
        Canvas canvas;
        auto* column = kitgallery::column(canvas, {20, 20, 20, 20}, 14);
        auto* editor = new SettingsTextEditorBox("", 80, 200, true);
        auto* valueLine = new QMText("0.8 s", qmFont(kit::textStyle(kit::TextStyle::caption)), QMColor::textSecondary);
        auto* slider = new SettingsSliderValue(0.8, 0.2, 3.0, 0.2, valueLine);
        auto* left = new QMText("Left", qmFont(QMFont::body), QMColor::textPrimary);
        auto* right = new QMText("Right", qmFont(QMFont::body), QMColor::textPrimary);
        auto* pair = new SettingsCompactPair(new SettingsLabeledField("First", left),
                                             new SettingsLabeledField("Second", right));
        auto* header = new SettingsInlineHeader("Vocabulary", QString("Words the recognizer should prefer."),
                                                QString("gearshape"));
        auto* compact = new SettingsCompactRow("Silence", "Seconds of silence that end a dictation.", QString("mic.fill"),
                                               false, new QMTextField(kit::QMButtonSize::small));
        auto* buttons = new QHBoxLayout;
        QList<SettingsButton*> settingsButtons;
        for (auto v : {kit::SettingsButtonVariant::defaultVariant, kit::SettingsButtonVariant::ghost,
                       kit::SettingsButtonVariant::primary, kit::SettingsButtonVariant::destructive}) {
            auto* b = new SettingsButton(v, kit::SettingsButtonSize::normal, "Refresh");
            settingsButtons.append(b);
            buttons->addWidget(b);
        }
        buttons->addStretch();
        column->addWidget(header);
        column->addWidget(editor);
        column->addWidget(slider, 0, Qt::AlignLeft);
        column->addWidget(pair);
        column->addWidget(compact);
        column->addLayout(buttons);
        column->addStretch();
        canvas.resize(480, 520);
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));

        EXPECT_EQ(editor->frameRect().height(), 80);
        for (int i = 0; i < 30; ++i) {
            QTest::keyClicks(editor->editor(), "line");
            QTest::keyClick(editor->editor(), Qt::Key_Return);
            settle();
            EXPECT_GE(editor->frameRect().height(), 80);
            EXPECT_LE(editor->frameRect().height(), 216);
        }
        EXPECT_EQ(editor->frameRect().height(), 216);
        EXPECT_EQ(slider->width(), 220);
        EXPECT_EQ(valueLine->geometry().right(), slider->slider()->geometry().right());
        EXPECT_NEAR(pair->layout()->itemAt(0)->geometry().width(), pair->layout()->itemAt(1)->geometry().width(), 1);
        EXPECT_EQ(settingsButtons[0]->variant(), kit::QMButtonVariant::secondary);
        EXPECT_EQ(settingsButtons[1]->variant(), kit::QMButtonVariant::plain);
        EXPECT_EQ(settingsButtons[0]->buttonSize(), kit::QMButtonSize::regular);
        EXPECT_EQ(settingsButtons[0]->height(), 31);
        ASSERT_NE(compact->helpButton(), nullptr);
        grab(&canvas, "settings-elements");
    }
}

TEST(SettingsLayout, SwitchSpeaksItsTitleAndDisabledButtonIsSilent) {
    SettingsSwitch sw("Play sounds");
    QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(&sw);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc->role(), QAccessible::CheckBox);
    EXPECT_EQ(acc->text(QAccessible::Name), "Play sounds");
    QWidget container;
    auto* button = new SettingsButton(kit::SettingsButtonVariant::primary, kit::SettingsButtonSize::big, "Install",
                                      &container);
    container.setEnabled(false);
    container.show();
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(button->currentOpacity(), 0.45);
}

TEST(KitHelp, HoverOpensClickToggles) {
    for (Appearance a : kThemes) {
        theme(a);
        Canvas canvas;
        auto* column = kitgallery::column(canvas, {20, 20, 20, 20});
        auto* help = new QMHelpButton(
            "Quillmere listens for the wake phrase only while this is on. A longer text like this one wraps inside "
            "the popover instead of being cut.");
        column->addWidget(help, 0, Qt::AlignLeft | Qt::AlignTop);
        canvas.resize(120, 60);
        canvas.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
        EXPECT_EQ(help->size(), QSize(18, 18));
        QTest::mouseMove(help, QPoint(9, 9));
        ASSERT_TRUE(waitUntil([&] { return help->isShowingHelp(); }));
        QWidget* pop = help->popover();
        EXPECT_EQ(pop->width(), 220);
        auto* text = pop->findChild<QMText*>();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->width(), 200);
        EXPECT_GT(text->height(), 2 * QFontMetrics(text->font()).height());
        grab(pop, "help-popover");
        QTest::mouseClick(help, Qt::LeftButton, {}, QPoint(9, 9));
        EXPECT_FALSE(help->isShowingHelp());
        QTest::mouseClick(help, Qt::LeftButton, {}, QPoint(9, 9));
        EXPECT_TRUE(help->isShowingHelp());
        // Above the popover (it hangs below the button), so the pointer leaves the button inside the
        // canvas instead of crossing into the popover's own window.
        QTest::mouseMove(&canvas, QPoint(100, 8));
        EXPECT_TRUE(waitUntil([&] { return !help->isShowingHelp(); }));
    }
}
