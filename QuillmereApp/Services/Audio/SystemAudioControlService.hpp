#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Sound/SoundServer.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Services/Audio/MediaPlayers.hpp"
#include "QuillmereApp/Services/Audio/MeteredAudioRecorder.hpp"

namespace quillmere {

// The input level test of the sound settings page.
class InputLevelTesting {
public:
    virtual ~InputLevelTesting() = default;
    // Records `source` (a source name; none for the default input). onLevel receives 0...1 on the main
    // thread every 80 ms until the test stops. Throws AppError.
    virtual void startInputLevelTest(std::optional<std::string> source, std::function<void(double)> onLevel) = 0;
    virtual void stopInputLevelTest() = 0;
    virtual bool running() const = 0;
};

// The computer's own sound around dictation: the output volume lowered and playing media paused while
// the microphone records, and restored afterwards; the input level test; the default output's volume;
// the play/pause media control. Main thread only.
class SystemAudioControlService final : public InputLevelTesting {
public:
    // `media` may be null (no session bus): media control then does nothing.
    SystemAudioControlService(std::shared_ptr<quill::sound::SoundServer> server, std::shared_ptr<MediaPlayers> media,
                              std::shared_ptr<quill::Clock> clock = quill::Clock::system());
    // An orderly exit restores a volume a recording lowered and ends a running level test.
    ~SystemAudioControlService() override;

    void startInputLevelTest(std::optional<std::string> source, std::function<void(double)> onLevel) override;
    void stopInputLevelTest() override;
    bool running() const override { return levelTestRecorder_ != nullptr; }
    // The running test's file, if any.
    std::optional<std::filesystem::path> levelTestRecordingFile() const;

    RecordingSoundSessionState beginSoundSession(const SoundSettingsConfig& settings);
    void endSoundSession(const RecordingSoundSessionState& state);
    // The same restoring as the destructor, awaited: for the quit path, so the write reaches the server.
    asio::awaitable<void> restoreBeforeExit();

    // The default output's volume (average of its channels, 1 = full scale); none when unknown.
    std::optional<float> outputVolume() const;
    // Clamped to 0...1; every channel scaled alike. Sent without waiting.
    void setOutputVolume(float value);
    // Key down resumes what a recording paused (or toggles the player most recently playing); key up
    // does nothing.
    void postMediaPlayPauseKey(bool keyDown);

private:
    std::vector<uint32_t> scaledVolumes(float value) const;

    std::shared_ptr<quill::sound::SoundServer> server_;
    std::shared_ptr<MediaPlayers> media_;
    std::shared_ptr<quill::Clock> clock_;
    std::shared_ptr<MeteredAudioRecorder> levelTestRecorder_;
    quill::Task<void> levelTestMeterTimer_;
    std::optional<std::filesystem::path> levelTestRecordingURL_;
    // The volume before a recording lowered it, until the recording ends.
    std::optional<float> loweredFrom_;
    // Players a recording paused, to resume exactly those.
    std::vector<std::string> pausedPlayers_;
};

} // namespace quillmere
