#pragma once

#include <chrono>
#include <functional>

#include <QApplication>

namespace quill::uitest {

// Serves Qt and main-thread work until `done` holds or the time runs out. Replaced widgets are deleted on
// the way, so nothing stale is found afterwards.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace quill::uitest
