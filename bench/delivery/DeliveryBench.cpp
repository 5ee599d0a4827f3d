// Times one delivery into a Qt line edit through AT-SPI against one AT-SPI read of that field's text,
// on a private headless desktop (Xvfb, session bus, AT-SPI bus) started for the run.
//
//   delivery_bench [runs]     default: 40 runs
//
// Output lines are key=value; deliver_vs_roundtrip is the median delivery over the median read
// (lower is better; the target is <= 12).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>

#include "Platform/Desktop/AtspiClient.hpp"
#include "QuillmereApp/Delivery/DesktopDeliveryPorts.hpp"
#include "QuillmereApp/Delivery/OutputDeliveryService.hpp"
#include "QuillmereApp/UI/QtClipboardPasteboard.hpp"
#include "QuillmereApp/UI/QtMainDispatcher.hpp"
#include "Support/DesktopSession.hpp"

using namespace quillmere;

namespace {

template <typename F>
auto runServing(F factory) {
    auto task = quill::spawn(std::move(factory));
    while (!task.isDone()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return task.get();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    quill::testing::DesktopSession desktop;
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    QtMainDispatcher dispatcher;
    quill::setMainDispatcher(&dispatcher);
    quill::desktop::AtspiClient::shared();

    auto& testApp = desktop.start({QUILL_DELIVERY_TEST_APP},
                                  {{"QT_QPA_PLATFORM", "xcb"}, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
    if (!testApp.waitForLine("ready")) {
        std::fprintf(stderr, "the test application did not start\n");
        return 1;
    }
    auto x11 = quill::desktop::X11Session::open();
    auto trust = std::make_shared<AccessibilityBusStatus>();
    auto ax = std::make_shared<AtspiAccessibilityPort>();
    auto service = std::make_shared<OutputDeliveryService>(
        OutputDeliveryPorts{trust, ax, std::make_shared<X11WorkspacePort>(x11), std::make_shared<QtClipboardPasteboard>(),
                            std::make_shared<DesktopKeyPoster>(x11), quill::Clock::system()});
    runServing([trust]() { return trust->refresh(); });
    auto field = runServing([ax]() { return ax->systemFocusedElement(); });
    if (!field) {
        std::fprintf(stderr, "the line edit has no accessible focus\n");
        return 1;
    }

    std::vector<double> deliveries, reads;
    for (int i = 0; i < runs; ++i) {
        testApp.writeLine("set line x 1");
        testApp.waitForLine("set line");
        auto start = std::chrono::steady_clock::now();
        runServing([service]() {
            return service->deliver(quill::UUID(), "word", InsertTargetPreference::currentField, std::string("en"),
                                    false);
        });
        deliveries.push_back(millisecondsSince(start));

        start = std::chrono::steady_clock::now();
        auto value = runServing([ax, field]() { return ax->stringAttribute(field, "AXValue"); });
        reads.push_back(millisecondsSince(start));
        if (value != "xword ") {
            std::fprintf(stderr, "run %d: the field holds \"%s\"\n", i, value.value_or("<none>").c_str());
            return 1;
        }
    }
    const double deliver = median(deliveries), read = median(reads);
    std::printf("runs=%d\n", runs);
    std::printf("deliver_median_ms=%.3f\n", deliver);
    std::printf("roundtrip_median_ms=%.3f\n", read);
    std::printf("deliver_vs_roundtrip=%.2f\n", deliver / read);
    quill::setMainDispatcher(nullptr);
    return 0;
}
