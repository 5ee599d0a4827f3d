#include <gtest/gtest.h>

#include "QuillmereApp/UI/Kit/QMControls.hpp"
#include "QuillmereApp/UI/Kit/QMIndicators.hpp"
#include "UISupport/ManualAnimationClock.hpp"
#include "UISupport/Screens.hpp"

using namespace quillmere::ui;
using quill::uitest::ManualAnimationClock;

namespace {

struct AnimationsOn {
    AnimationsOn() { QMTheme::setAnimationsEnabled(true); }
    ~AnimationsOn() { QMTheme::setAnimationsEnabled(false); }
};

// Ease-out: past the halfway point at half the duration, exactly there at the end.
template <class Read>
void expectEaseOut(ManualAnimationClock& clock, int durationMs, double from, double to, Read read) {
    EXPECT_DOUBLE_EQ(read(), from) << "moved before any time passed";
    clock.advanceMs(0); // the animation's first frame
    clock.advanceMs(durationMs / 2);
    const double half = (read() - from) / (to - from);
    EXPECT_GT(half, 0.5) << "not easing out";
    EXPECT_LT(half, 1.0) << "jumped";
    clock.advanceMs(durationMs);
    EXPECT_DOUBLE_EQ(read(), to);
}

} // namespace

TEST(KitAnimation, LevelMeterLitCountEasesOverEightyMilliseconds) {
    AnimationsOn on;
    ManualAnimationClock clock;
    QMLevelMeter meter(0.2, 10, true);
    meter.show();
    meter.setLevel(0.8);
    EXPECT_EQ(meter.model().lit, 8) << "the model is the target at once";
    expectEaseOut(clock, 80, 2, 8, [&] { return meter.drawnLit(); });
    // Falling back eases the same way.
    meter.setLevel(0.0);
    expectEaseOut(clock, 80, 8, 0, [&] { return meter.drawnLit(); });
}

TEST(KitAnimation, SegmentSelectionEasesOverOneHundredTwentyMilliseconds) {
    AnimationsOn on;
    ManualAnimationClock clock;
    QMSegmentedControl control("Mode", {{1, "One", false, {}}, {2, "Two", false, {}}}, QMButtonSize::regular);
    control.setSelection(1);
    // Not shown yet: the first selection is simply there.
    EXPECT_DOUBLE_EQ(control.segmentButtons()[0]->drawnSelection(), 1.0);
    control.show();
    control.setSelection(2);
    expectEaseOut(clock, 120, 0, 1, [&] { return control.segmentButtons()[1]->drawnSelection(); });
    EXPECT_DOUBLE_EQ(control.segmentButtons()[0]->drawnSelection(), 0.0);
}

TEST(KitAnimation, WithAnimationsOffChangesAreDrawnAtOnce) {
    QMLevelMeter meter(0.2, 10, true);
    meter.show();
    meter.setLevel(0.8);
    EXPECT_DOUBLE_EQ(meter.drawnLit(), 8);
    QMSegmentedControl control("Mode", {{1, "One", false, {}}, {2, "Two", false, {}}}, QMButtonSize::regular);
    control.show();
    control.setSelection(2);
    EXPECT_DOUBLE_EQ(control.segmentButtons()[1]->drawnSelection(), 1.0);
}
