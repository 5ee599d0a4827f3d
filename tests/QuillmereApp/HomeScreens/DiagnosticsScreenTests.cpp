#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include "HomeTestSupport.hpp"
#include "QuillmereApp/UI/Diagnostics/AdvancedDiagnosticsSection.hpp"
#include "QuillmereApp/UI/Kit/QMSurfaces.hpp"
#include "PageScreens.hpp"
#include "StoreTestSupport.hpp"
#include "UISupport/Screens.hpp"

namespace quillmere::ui {
namespace {
using namespace quill::uitest;
using kit::Appearance;

struct DiagnosticsPageTest : ::testing::Test {
    testing::ScopedUSLocale locale;
    testing::StoreHarness harness;
    std::vector<std::string> calls;

    void SetUp() override {
        auto config = testing::twoProfileConfig();
        config.onboardingCompleted = true;
        harness.store->applyBootstrapSnapshot(config, std::nullopt);
        harness.settle();
    }
    void TearDown() override { theme(Appearance::light); }

    std::unique_ptr<AdvancedDiagnosticsSection> open() {
        auto page = std::make_unique<AdvancedDiagnosticsSection>(
            harness.store, [this](std::string_view name) { calls.emplace_back(name); },
            [this] { calls.emplace_back("activate"); });
        page->resize(720, 1200);
        page->show();
        settleAll();
        page->resize(720, page->sizeHint().height());
        settleAll();
        return page;
    }
    void settleAll() { testing::settlePage(harness); }
    Shot shots(QWidget* page, const std::string& name) { return testing::shotsInBothThemes(harness, page, name); }
    static QString tileValue(QWidget* page, const QString& title) {
        auto* tile = page->findChild<QWidget*>("audioTile:" + title);
        return tile ? tile->findChild<QMText*>("tileValue")->text() : QString();
    }
    static bool isGreen(const QColor& c) { return c.green() > 120 && c.green() > c.red() + 40 && c.green() > c.blue() + 40; }
    static bool rowHasInk(const QImage& image, const QRect& area, int y, const QColor& background) {
        for (int x = area.left(); x <= area.right(); ++x)
            if (!near(image.pixelColor(x, y), background, 6)) return true;
        return false;
    }
};

TEST_F(DiagnosticsPageTest, IdleSnapshotShowsThresholdsAndNoLevelLine) {
    auto page = open();
    EXPECT_FALSE(page->findChild<QWidget*>("row:Last error"));
    auto* model = page->findChild<QWidget*>("row:Recommended model");
    ASSERT_TRUE(model);
    bool shown = false;
    for (auto* text : model->findChildren<QMText*>()) shown = shown || (text->text() == "No model" && text->width() > 0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(page->findChild<QMText*>("graphTitle")->text(), "No active recording");
    EXPECT_EQ(page->findChild<QMText*>("graphLevel")->text(), "Level 0%");
    EXPECT_EQ(tileValue(page.get(), "Mode"), "Idle");
    EXPECT_EQ(tileValue(page.get(), "Last close"), "No chunk");
    auto shot = shots(page.get(), "diagnostics-idle");

    auto* plot = page->findChild<AudioProcessingLevelPlot*>("levelPlot");
    ASSERT_TRUE(plot);
    const QRect area(plot->mapTo(page.get(), QPoint(0, 0)), plot->size());
    const QColor background = shot.image.pixelColor(area.center().x(), area.top() + 10);
    const int h = area.height();
    // The two dashed lines at 8.4 % and 7.2 % of the height above the bottom, nothing in between them
    // and the top.
    const int speech = area.top() + int(std::floor(h - 0.084 * h));
    const int boundary = area.top() + int(std::floor(h - 0.072 * h));
    EXPECT_TRUE(rowHasInk(shot.image, area, speech, background) || rowHasInk(shot.image, area, speech + 1, background));
    EXPECT_TRUE(rowHasInk(shot.image, area, boundary, background) || rowHasInk(shot.image, area, boundary + 1, background));
    EXPECT_FALSE(rowHasInk(shot.image, area.adjusted(10, 0, -10, 0), area.top() + h / 2, background));
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); x += 3) ASSERT_FALSE(isGreen(shot.image.pixelColor(x, y))) << x << "," << y;
}

TEST_F(DiagnosticsPageTest, HistoryDrawsTheLevelLineAcrossTheWidthAndSpeechBands) {
    auto quiet = AudioProcessingDiagnosticsSnapshot::idle();
    auto loud = quiet;
    loud.level = 0.5;
    harness.store->audioDiagnostics().setHistory({quiet, loud});
    auto page = open();
    auto shot = shots(page.get(), "diagnostics-two-samples");
    auto* plot = page->findChild<AudioProcessingLevelPlot*>("levelPlot");
    const QRect area(plot->mapTo(page.get(), QPoint(0, 0)), plot->size());
    auto greenInColumn = [&](int x) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (isGreen(shot.image.pixelColor(x, y))) return true;
        return false;
    };
    EXPECT_TRUE(greenInColumn(area.left() + 1));
    EXPECT_TRUE(greenInColumn(area.center().x()));
    EXPECT_TRUE(greenInColumn(area.right() - 1));

    // More samples than pixels: every other one is speech, and each band stays 2 px wide.
    auto recording = AudioProcessingDiagnosticsSnapshot::idle();
    recording.isRecording = true;
    recording.captureMode = "Microphone";
    recording.level = 1.3;
    recording.latestChunkCloseReason = RealtimeChunkCloseReason::speechEnd;
    std::vector<AudioProcessingDiagnosticsSnapshot> many;
    for (int i = 0; i < 2000; ++i) {
        auto s = recording;
        s.level = 0.3 + 0.2 * (i % 7) / 7.0;
        s.isLikelySpeech = i % 2 == 0;
        many.push_back(s);
    }
    harness.store->audioDiagnostics().setLatest(recording);
    harness.store->audioDiagnostics().setHistory(many);
    settleAll();
    EXPECT_EQ(page->findChild<QMText*>("graphTitle")->text(), "Live signal");
    EXPECT_EQ(page->findChild<QMText*>("graphLevel")->text(), "Level 100%");
    EXPECT_EQ(tileValue(page.get(), "Last close"), QString::fromUtf8("Speech end \u00B7 None"));
    plot = page->findChild<AudioProcessingLevelPlot*>("levelPlot");
    const auto geometry = plot->geometry();
    ASSERT_FALSE(geometry.speechBands.empty());
    for (const auto& band : geometry.speechBands) ASSERT_GE(band.width, 2.0);
    shots(page.get(), "diagnostics-history");
}

TEST_F(DiagnosticsPageTest, LastErrorRowAndResetOnboarding) {
    auto page = open();
    harness.store->setLastError("Catalog download failed");
    settleAll();
    ASSERT_TRUE(page->findChild<QWidget*>("row:Last error"));
    shots(page.get(), "diagnostics-last-error");
    harness.store->setLastError(std::nullopt);
    settleAll();
    EXPECT_FALSE(page->findChild<QWidget*>("row:Last error"));

    QTest::mouseClick(page->findChild<QAbstractButton*>("resetOnboarding"), Qt::LeftButton);
    EXPECT_FALSE(harness.store->config().onboardingCompleted);
    EXPECT_EQ(calls, (std::vector<std::string>{"activate", "QuillmereOpenOnboarding"}));
}

} // namespace
} // namespace quillmere::ui
