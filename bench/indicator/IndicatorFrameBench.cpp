// Times painting one mini indicator frame with five preview lines against painting a blank translucent
// surface of the same size, and the cached preview layout against a full layout, in one run.
//
//   indicator_frame [frames]     default: 400 frames
//
// Output lines are key=value: indicator_frame_us (median microseconds per frame), frame_vs_blank
// (target <= 4) and layout_cached_vs_full (target <= 0.1); lower is better.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "QuillmereApp/Indicator/PreviewLayout.hpp"
#include "QuillmereApp/UI/Indicator/RecordingIndicatorView.hpp"

using namespace quillmere;

namespace {

double medianMicroseconds(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    times.reserve(static_cast<size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 400;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);

    RecordingIndicatorPanelModel model;
    model.setStyle(RecordingOverlayStyle::mini);
    model.setFlow(AppFlowState::recording);
    model.setIsRealtimePreviewEnabled(true);
    model.setMiniRealtimeChunkLineLimit(5);
    model.setActiveProfileName("Default");
    model.setActiveProfileLanguage("English");
    model.setRealtimePreviewCommittedText(
        "the quick brown fox jumps over the lazy dog while the indicator keeps showing every word that was "
        "spoken so far in five short lines of text");
    ui::RecordingIndicatorView view(model);
    QImage image(420, 190, QImage::Format_ARGB32_Premultiplied);

    auto frame = [&] {
        image.fill(Qt::transparent);
        QPainter p(&image);
        view.paint(p, QSizeF(image.size()));
    };
    auto blank = [&] {
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.fillRect(QRectF(0, 0, 420, 190), QColor(30, 29, 43, 250));
    };
    frame(); // warm caches (fonts, layout)
    double frameUs = medianMicroseconds(frames, frame);
    double blankUs = medianMicroseconds(frames, blank);

    PreviewLayoutCache cache;
    auto signature = makePreviewLayoutSignature(model, 7);
    previewLayoutSnapshot(model, 7, cache);
    double cachedUs = medianMicroseconds(frames * 10, [&] { (void)previewLayoutSnapshot(model, 7, cache); });
    double fullUs = medianMicroseconds(frames * 10, [&] { (void)computePreviewLayoutSnapshot(signature); });

    std::printf("indicator_frame_us=%.1f\n", frameUs);
    std::printf("blank_frame_us=%.1f\n", blankUs);
    std::printf("frame_vs_blank=%.2f\n", frameUs / std::max(blankUs, 1e-3));
    std::printf("layout_cached_us=%.3f\n", cachedUs);
    std::printf("layout_full_us=%.3f\n", fullUs);
    std::printf("layout_cached_vs_full=%.3f\n", cachedUs / std::max(fullUs, 1e-6));
    return 0;
}
