// Times one scrolling frame of the history list (scroll by 37 px, then paint the viewport) with 10,000
// loaded sessions against the same with 100, in one run. Rows are painted only when visible, so the two
// should cost about the same.
//
//   history_list [frames]     default: 300 frames
//
// Output lines are key=value: history_scroll_10k_us (median microseconds per frame) and
// history_scroll_10k_vs_100 (target <= 1.5); lower is better.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include "QuillmereApp/UI/History/HistorySessionList.hpp"

using namespace quillmere;

namespace {

std::vector<SessionRecord> sessions(int count) {
    std::vector<SessionRecord> out;
    out.reserve(static_cast<std::size_t>(count));
    const double newest = 1767880800;
    for (int i = 0; i < count; ++i) {
        SessionRecord r;
        r.id = quill::UUID();
        r.createdAt = newest - 1800.0 * i; // about 48 a day: many day headers
        r.profileName = i % 3 ? std::optional<std::string>("General") : std::nullopt;
        r.status = i % 7 == 0 ? SessionRecordStatus::failed : SessionRecordStatus::completed;
        r.durationSeconds = 5 + i % 90;
        r.processedTranscript = "Session " + std::to_string(i) + ": notes about the quarterly numbers and the plan for next week";
        out.push_back(std::move(r));
    }
    return out;
}

// Median microseconds of one frame: scroll down (wrapping at the end), then paint what is visible.
double scrollFrameMicroseconds(int count, int frames) {
    auto records = sessions(count);
    ui::HistoryListModel model(quill::Calendar::withTimeZone("America/New_York"), [] { return 1767880800.0; });
    model.setRecords(&records);
    ui::HistoryListView view(&model);
    ui::HistoryRowDelegate delegate(&model, [](const UUID&) { return false; });
    view.setItemDelegate(&delegate);
    view.resize(360, 700);
    view.show();
    QApplication::processEvents();
    QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    // The list is scrolled within its first few thousand pixels in both runs, so only the length differs.
    const int range = std::min(view.verticalScrollBar()->maximum(), 4000);
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames + 20; ++i) {
        auto start = std::chrono::steady_clock::now();
        view.verticalScrollBar()->setValue((view.verticalScrollBar()->value() + 37) % std::max(1, range));
        view.viewport()->render(&image);
        auto elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        if (i >= 20) times.push_back(elapsed); // the first frames fill the row cache
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(20, std::atoi(argv[1])) : 300;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const double small = scrollFrameMicroseconds(100, frames);
    const double large = scrollFrameMicroseconds(10000, frames);
    std::printf("history_scroll_100_us=%.1f\n", small);
    std::printf("history_scroll_10k_us=%.1f\n", large);
    std::printf("history_scroll_10k_vs_100=%.3f\n", large / small);
    return 0;
}
