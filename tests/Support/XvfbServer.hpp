#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace quill::testing {

// A private headless X server (Xvfb) for one test process; DISPLAY points at it while it runs.
class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& display() const { return display_; }

private:
    int pid_ = -1;
    std::string display_;
    std::string previousDisplay_;
    bool hadDisplay_ = false;
};

// One Xvfb for the whole test process, started by the first `server()` call and stopped after the
// last test: `::testing::AddGlobalTestEnvironment(new XvfbEnvironment)`.
class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    // None when Xvfb cannot start.
    static const XvfbServer* server();
};

// Presses and releases keys in the display through XTest, on a connection of its own.
class XTestKeyboard {
public:
    explicit XTestKeyboard(const std::string& display);
    ~XTestKeyboard();
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;

    bool ok() const { return display_ != nullptr; }
    // Linux evdev codes (the X keycode minus 8).
    void press(std::uint32_t evdevCode);
    void release(std::uint32_t evdevCode);

private:
    void* display_ = nullptr; // Display*
};

// A test that needs the process's Xvfb (register XvfbEnvironment) and an XTest keyboard on it.
class XvfbTest : public ::testing::Test {
protected:
    void SetUp() override;

    const XvfbServer* server = nullptr;
    std::unique_ptr<XTestKeyboard> keyboard;
};

} // namespace quill::testing
