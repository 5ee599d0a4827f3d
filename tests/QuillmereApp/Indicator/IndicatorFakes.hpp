#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Executors.hpp"
#include "Platform/Concurrency/OneShot.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "QuillmereApp/Delivery/OutputDeliveryService.hpp"
#include "QuillmereApp/Indicator/IndicatorPorts.hpp"
#include "QuillmereApp/Indicator/IndicatorStoreSource.hpp"

namespace quillmere::indicator_test {

inline IndicatorScreen makeScreen(std::string name, IndicatorRect frame, std::optional<IndicatorRect> available = std::nullopt) {
    IndicatorScreen s;
    s.name = std::move(name);
    s.frame = frame;
    s.availableFrame = available.value_or(frame);
    return s;
}

class FakeScreens final : public IndicatorScreenProviding {
public:
    std::vector<IndicatorScreen> list{makeScreen("HDMI-1", {0, 0, 1440, 900}, IndicatorRect{0, 0, 1440, 875})};
    std::optional<std::size_t> primary = 0;
    std::optional<IndicatorPoint> pointer;
    std::function<void()> handler;

    std::vector<IndicatorScreen> screens() const override { return list; }
    std::optional<std::size_t> primaryScreenIndex() const override { return primary; }
    std::optional<IndicatorPoint> pointerLocation() const override { return pointer; }
    void setEnvironmentChangeHandler(std::function<void()> h) override { handler = std::move(h); }
};

// Answers reads with `answer`; with `hang` set a read waits until `release()`.
class FakeCaret final : public CaretSource {
public:
    std::optional<IndicatorRect> answer;
    bool hang = false;
    int reads = 0;
    std::shared_ptr<quill::OneShot> gate = quill::OneShot::make();

    asio::awaitable<std::optional<IndicatorRect>> readFocusedCaretRect() override {
        ++reads;
        auto value = answer;
        if (hang) {
            auto g = gate;
            co_await g->waitIgnoringCancellation();
        }
        co_return value;
    }
    void release() { gate->wake(); }
};

// Answers the focus question; with `hold` set the answer waits until `release()`.
class FakeTracker final : public FocusTargetTracking {
public:
    std::optional<bool> answer;
    bool hold = false;
    int asks = 0;
    std::shared_ptr<quill::OneShot> gate = quill::OneShot::make();

    asio::awaitable<void> rememberFocusTarget(quill::UUID) override { co_return; }
    asio::awaitable<void> forgetFocusTarget(quill::UUID) override { co_return; }
    asio::awaitable<std::optional<bool>> focusMatchesRememberedTarget(quill::UUID) override {
        ++asks;
        if (hold) {
            auto g = gate;
            co_await g->waitIgnoringCancellation();
        }
        co_return answer;
    }
    void release() {
        hold = false;
        auto g = gate;
        gate = quill::OneShot::make();
        g->wake();
    }
};

class FakePanel final : public IndicatorPanelSurface {
public:
    bool visible = false;
    IndicatorRect shownFrame;
    bool ignoresMouse = false;
    int shows = 0;
    int hides = 0;

    bool isVisible() const override { return visible; }
    IndicatorRect frame() const override { return shownFrame; }
    void showAt(const IndicatorRect& f) override {
        shownFrame = f;
        visible = true;
        ++shows;
    }
    void hide() override {
        visible = false;
        ++hides;
    }
    void setIgnoresMouseEvents(bool ignores) override { ignoresMouse = ignores; }
};

// The store as a plain snapshot the test edits; `changed()` plays the store's change notification.
class FakeStore final : public IndicatorStoreSource {
public:
    PanelSnapshot snapshot;
    double level = 0;
    bool alive = true;
    int holdTaps = 0;
    int snapshotReads = 0;
    std::shared_ptr<FakeTracker> tracker = std::make_shared<FakeTracker>();
    std::function<void()> onSnapshot;
    std::function<void()> onLevel;

    bool isAlive() const override { return alive; }
    PanelSnapshot makeSnapshot() const override {
        ++const_cast<FakeStore*>(this)->snapshotReads;
        return snapshot;
    }
    double recordingLevel() const override { return level; }
    void observe(std::function<void()> s, std::function<void()> l) override {
        onSnapshot = std::move(s);
        onLevel = std::move(l);
    }
    void stopObserving() override {
        onSnapshot = nullptr;
        onLevel = nullptr;
    }
    void holdButtonTapped() override { ++holdTaps; }
    std::shared_ptr<FocusTargetTracking> focusTargetTracker() const override { return tracker; }

    void changed() {
        if (onSnapshot) onSnapshot();
    }
    void setLevel(double value) {
        level = value;
        if (onLevel) onLevel();
    }
};

} // namespace quillmere::indicator_test
