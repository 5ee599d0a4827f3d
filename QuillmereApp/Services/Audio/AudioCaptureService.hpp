#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Sound/InputEngine.hpp"
#include "Platform/Sound/SoundServer.hpp"
#include "QuillmereApp/Config/ConfigValueTypes.hpp"
#include "QuillmereApp/Services/Audio/MeteredAudioRecorder.hpp"

namespace quillmere {

// The standard capture of a dictation: the default microphone into a temporary 16 kHz mono 16-bit WAV
// file "quillmere-<UUID>.wav", with a level meter. Used on the main thread; never waits for the server.
class AudioCaptureService {
public:
    explicit AudioCaptureService(std::shared_ptr<quill::sound::SoundServer> server = quill::sound::SoundServer::shared());
    ~AudioCaptureService();

    // The new recording file. Throws AppError.recordingFailed ("Unable to start recorder") or the file's error.
    std::filesystem::path startRecording();
    // Throws AppError.recordingFailed ("Recorder is not active") without a recording.
    void stopRecording();
    // 0...1; 0 without a recording.
    double currentRecordingLevel();

private:
    std::shared_ptr<quill::sound::SoundServer> server_;
    std::unique_ptr<MeteredAudioRecorder> recorder_;
};

// Input devices, from the sound server's snapshot (never waiting). Ids are the server's source indices,
// UIDs the source names, names their descriptions.
std::vector<uint32_t> audioDeviceIDs(const quill::sound::SoundServer& server = *quill::sound::SoundServer::shared());
// Trims spaces and line breaks and matches exactly (letter case included); none for a blank UID.
std::optional<uint32_t> audioDeviceID(std::string_view uid,
                                      const quill::sound::SoundServer& server = *quill::sound::SoundServer::shared());
std::optional<std::string> audioDeviceName(uint32_t deviceID,
                                           const quill::sound::SoundServer& server = *quill::sound::SoundServer::shared());
// The sources that can be offered, in the given order: not a monitor, at least one channel, a non-empty
// UID not starting with "CADefaultDeviceAggregate-", first source of a UID only (`seenUIDs` grows); the
// name is the description, else the UID.
std::vector<AudioInputDevice> collectAudioInputDevices(const std::vector<quill::sound::SourceInfo>& sources,
                                                       std::set<std::string>& seenUIDs);
// The microphones to offer, sorted by name (localized, ignoring case).
std::vector<AudioInputDevice> availableInputDevices(const quill::sound::SoundServer& server = *quill::sound::SoundServer::shared());

// Points the engine at the device with this UID; an absent or blank UID keeps the default. Throws
// AppError.recordingFailed: "Unable to access audio input unit" (no sound server), "Selected input
// device is no longer available", "Unable to switch to selected input device".
void selectInputDevice(quill::sound::InputEngine& engine, const std::optional<std::string>& uid,
                       const quill::sound::SoundServer& server = *quill::sound::SoundServer::shared());

// A new private temporary audio file name "<prefix><UUID>.<extension>". Throws AppError.recordingFailed
// with `failure` when no private temporary folder exists (audio never goes to the shared one).
std::filesystem::path temporaryAudioFile(const std::string& prefix, const std::string& extension, const std::string& failure);

} // namespace quillmere
