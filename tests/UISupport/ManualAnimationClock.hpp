#pragma once
#include <QAnimationDriver>
#include <QCoreApplication>

namespace quill::uitest {

// Drives every Qt animation from a clock the test moves, so eased values are read at exact times.
// Installed for its lifetime; the previous driver comes back when it goes.
class ManualAnimationClock final : public QAnimationDriver {
public:
    ManualAnimationClock() { install(); }
    ~ManualAnimationClock() override { uninstall(); }

    void advanceMs(qint64 ms) {
        // Animations started since the last tick register from the event loop first.
        QCoreApplication::processEvents();
        now_ += ms;
        advance();
    }
    qint64 elapsed() const override { return now_; }

private:
    qint64 now_ = 0;
};

} // namespace quill::uitest
