#include <QAccessible>
#include <QHBoxLayout>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "Gallery.hpp"
#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Kit/QMIndicators.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "UISupport/Screens.hpp"

namespace {
class Fill final : public QWidget {
public:
    explicit Fill(QColor c) : color_(c) { setMinimumHeight(40); }
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color_); }
    QColor color_;
};
} // namespace

TEST(KitSurfaces, GroupBoxCutsCornersAndCastsAShadow) {
    for (Appearance a : kThemes) {
        theme(a);
        Canvas canvas;
        auto* column = kitgallery::column(canvas, {30, 30, 30, 40});
        auto* box = new QMGroupBox;
        box->addWidget(new Fill(Qt::red));
        box->addWidget(new QMDivider);
        box->addWidget(new Fill(Qt::blue));
        column->addWidget(box);
        canvas.resize(300, 170);
        const Shot shot = grab(&canvas, "group-box");
        const QPoint corner = box->mapTo(&canvas, QPoint(1, 1));
        EXPECT_FALSE(near(shot.image.pixelColor(corner), Qt::red, 40)) << shot.path;
        const QPoint inside = box->mapTo(&canvas, QPoint(20, 20));
        EXPECT_PIXEL(shot, inside.x(), inside.y(), QColor(Qt::red), 0);
        const QPoint below = box->mapTo(&canvas, QPoint(box->width() / 2, box->height() + 10));
        EXPECT_LT(luminance(shot.image.pixelColor(below)), luminance(qmColor(QMColor::canvas))) << shot.path;
    }
}

TEST(KitSurfaces, SectionsAndBanners) {
    for (Appearance a : kThemes) {
        theme(a);
        Canvas canvas;
        auto* column = kitgallery::column(canvas, {20, 20, 20, 20}, 16);
        auto* box = new QMGroupBox;
        box->addWidget(new QMFormRow("Launch at login", std::nullopt, std::nullopt, new QMSwitch("Launch at login")));
        auto* section = new QMSection(
            "General",
            QString("A long footer that explains what the settings above change, long enough to need a second line "
                    "in a narrow window."),
            box, new QMBadge("new", QMTone::accent, true));
        auto* noFooter = new QMSection("Empty footer", QString(""), new QMGroupBox);
        auto* banner = new QMBanner(
            "Microphone access is off",
            QString("Quillmere cannot hear you until the microphone is allowed in the desktop's privacy settings. "
                    "This message wraps onto several lines."),
            QMTone::neutral, new QMButton("Open Settings", kit::QMButtonVariant::secondary, kit::QMButtonSize::small));
        auto* warning = new QMBanner("Model missing", std::nullopt, QMTone::warning);
        column->addWidget(section);
        column->addWidget(noFooter);
        column->addWidget(banner);
        column->addWidget(warning);
        canvas.resize(380, 520);
        const Shot shot = grab(&canvas, "sections-banners");

        EXPECT_EQ(noFooter->footerLabel(), nullptr);
        ASSERT_NE(section->footerLabel(), nullptr);
        EXPECT_GT(section->footerLabel()->height(), 2 * QFontMetrics(section->footerLabel()->font()).height() - 2);
        ASSERT_NE(banner->messageLabel(), nullptr);
        EXPECT_GT(banner->messageLabel()->height(), QFontMetrics(banner->messageLabel()->font()).height() * 2 - 2);
        EXPECT_EQ(warning->messageLabel(), nullptr);
        EXPECT_EQ(banner->width(), canvas.width() - 40);
        if (a == Appearance::light) {
            EXPECT_EQ(banner->titleLabel()->palette().color(QPalette::WindowText), rgb(0x45445A));
            EXPECT_EQ(banner->messageLabel()->palette().color(QPalette::WindowText), rgb(0x1E1D2B));
            const QPoint fill = banner->mapTo(&canvas, QPoint(banner->width() - 6, 20));
            EXPECT_PIXEL(shot, fill.x(), fill.y(), rgb(0xE4E4EA), 0);
            // Radius 10 and no border: the corner pixel is canvas, one in from the edge mid-height is fill.
            const QPoint corner = banner->mapTo(&canvas, QPoint(0, 0));
            EXPECT_PIXEL(shot, corner.x(), corner.y(), rgb(0xEEEEF1), 3);
            const QPoint edge = banner->mapTo(&canvas, QPoint(0, banner->height() / 2));
            EXPECT_PIXEL(shot, edge.x(), edge.y(), rgb(0xE4E4EA), 0);
        }
    }
}

TEST(KitSurfaces, FormRowsInAGroupBox) {
    for (Appearance a : kThemes) {
        theme(a);
        Canvas canvas;
        auto* column = kitgallery::column(canvas, {20, 20, 20, 40});
        auto* box = new QMGroupBox;
        auto* plain = new QMFormRow("Sound effects", std::nullopt, std::nullopt, new QMSwitch("Sound effects"));
        auto* divider = new QMDivider;
        auto* help = new QMFormRow("Paste result", QString(""), QString(""), new QMSwitch("Paste result"));
        auto* detailed = new QMFormRow(
            "Keep audio", QString("Recordings stay on this computer and are removed with their session. This detail "
                                  "is long enough to wrap."),
            QString("Kept recordings can be played back from the history."), new QMSwitch("Keep audio"));
        box->addWidget(plain);
        box->addWidget(divider);
        box->addWidget(help);
        box->addWidget(new QMDivider);
        box->addWidget(detailed);
        column->addWidget(box);
        canvas.resize(420, 300);
        grab(&canvas, "form-rows");
        EXPECT_GE(plain->height(), 44);
        EXPECT_EQ(plain->helpButton(), nullptr);
        ASSERT_NE(help->helpButton(), nullptr); // present but empty still shows the button
        EXPECT_EQ(help->detailLabel(), nullptr);
        EXPECT_GT(detailed->height(), 44);
        EXPECT_EQ(divider->width(), box->width());
        EXPECT_EQ(divider->height(), 1);
        EXPECT_EQ(plain->titleLabel()->mapTo(box, QPoint(0, 0)).x(), 18);
        QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(help->helpButton());
        ASSERT_NE(acc, nullptr);
        EXPECT_EQ(acc->text(QAccessible::Description), "Shows setting help");
    }
}
