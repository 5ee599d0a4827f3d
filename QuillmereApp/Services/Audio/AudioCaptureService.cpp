#include "QuillmereApp/Services/Audio/AudioCaptureService.hpp"

#include "Platform/Files/TemporaryDirectory.hpp"
#include "Platform/Foundation/UUID.hpp"
#include "Platform/Text/TextFolding.hpp"
#include <algorithm>
#include "QuillmereApp/App/AppError.hpp"

namespace quillmere {

std::filesystem::path temporaryAudioFile(const std::string& prefix, const std::string& extension, const std::string& failure) {
    const auto folder = quill::privateTemporaryDirectory();
    if (!folder) throw AppError::recordingFailed(failure);
    return *folder / (prefix + quill::UUID().uuidString() + "." + extension);
}

AudioCaptureService::AudioCaptureService(std::shared_ptr<quill::sound::SoundServer> server) : server_(std::move(server)) {}

AudioCaptureService::~AudioCaptureService() = default;

std::filesystem::path AudioCaptureService::startRecording() {
    const auto file = temporaryAudioFile("quillmere-", "wav", "Unable to start recorder");
    if (recorder_) recorder_->stop();
    recorder_ = std::make_unique<MeteredAudioRecorder>(server_, file);
    if (!recorder_->record()) {
        recorder_.reset();
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        throw AppError::recordingFailed("Unable to start recorder");
    }
    return file;
}

void AudioCaptureService::stopRecording() {
    if (!recorder_) throw AppError::recordingFailed("Recorder is not active");
    recorder_->stop();
    recorder_.reset();
}

double AudioCaptureService::currentRecordingLevel() {
    if (!recorder_) return 0;
    return normalizedMeterLevel(recorder_->averagePowerDecibels());
}

std::vector<uint32_t> audioDeviceIDs(const quill::sound::SoundServer& server) {
    std::vector<uint32_t> ids;
    for (const auto& source : server.snapshot().sources) ids.push_back(source.index);
    return ids;
}

namespace {
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}
} // namespace

std::optional<uint32_t> audioDeviceID(std::string_view uid, const quill::sound::SoundServer& server) {
    const auto wanted = trimmed(uid);
    if (wanted.empty()) return std::nullopt;
    for (const auto& source : server.snapshot().sources) {
        if (source.name == wanted) return source.index;
    }
    return std::nullopt;
}

std::optional<std::string> audioDeviceName(uint32_t deviceID, const quill::sound::SoundServer& server) {
    for (const auto& source : server.snapshot().sources) {
        if (source.index == deviceID) return source.description;
    }
    return std::nullopt;
}

std::vector<AudioInputDevice> collectAudioInputDevices(const std::vector<quill::sound::SourceInfo>& sources,
                                                       std::set<std::string>& seenUIDs) {
    std::vector<AudioInputDevice> devices;
    for (const auto& source : sources) {
        if (source.isMonitor || source.channelCount <= 0) continue;
        if (source.name.empty() || source.name.starts_with("CADefaultDeviceAggregate-")) continue;
        if (!seenUIDs.insert(source.name).second) continue;
        devices.push_back({source.name, source.description.empty() ? source.name : source.description});
    }
    return devices;
}

std::vector<AudioInputDevice> availableInputDevices(const quill::sound::SoundServer& server) {
    std::set<std::string> seen;
    auto devices = collectAudioInputDevices(server.snapshot().sources, seen);
    std::stable_sort(devices.begin(), devices.end(), [](const AudioInputDevice& a, const AudioInputDevice& b) {
        return quill::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });
    return devices;
}

void selectInputDevice(quill::sound::InputEngine& engine, const std::optional<std::string>& uid,
                       const quill::sound::SoundServer& server) {
    if (!uid || trimmed(*uid).empty()) return;
    // Without the server nothing is known about devices: say so rather than blame the device.
    if (!engine.hasInputUnit()) throw AppError::recordingFailed("Unable to access audio input unit");
    if (!audioDeviceID(*uid, server)) throw AppError::recordingFailed("Selected input device is no longer available");
    try {
        engine.setInputDevice(std::string(trimmed(*uid)));
    } catch (const quill::sound::InputEngineError&) {
        throw AppError::recordingFailed("Unable to switch to selected input device");
    }
}

} // namespace quillmere
