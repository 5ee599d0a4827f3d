#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/ServiceProcess.hpp"
#include "Support/TempDir.hpp"

namespace quill::testing {

// A private PulseAudio server for one test process: a null sink "virt_out" (float, 48 kHz, stereo) as
// the default sink and a one-channel source "virt_mic" remapped from its monitor as the default
// source, so what a test plays into the sink arrives at the microphone. SetUp points PULSE_SERVER at it.
// Register it with ::testing::AddGlobalTestEnvironment.
class PulseAudioEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    static PulseAudioEnvironment* instance();
    const std::string& serverAddress() const { return server_; }
    const std::filesystem::path& folder() const { return dir_->path(); }

    void startDaemon();
    void stopDaemon();
    // Runs pactl against the private server; returns its exit status.
    int pactl(const std::vector<std::string>& arguments, std::string* output = nullptr) const;
    // Unplugs the virtual microphone (unloads its module).
    void unplugMicrophone() const;
    // Plays a file into the sink with paplay in the background; the returned process ends by itself.
    std::unique_ptr<ServiceProcess> play(const std::filesystem::path& file) const;

private:
    std::map<std::string, std::string> environment() const;
    std::unique_ptr<TempDir> dir_;
    ServiceProcess daemon_;
    std::string server_;
    std::string savedServer_;
    bool hadServer_ = false;
};

} // namespace quill::testing
