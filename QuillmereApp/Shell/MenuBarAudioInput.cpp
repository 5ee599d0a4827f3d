#include "QuillmereApp/Shell/MenuBarAudioInput.hpp"

namespace quillmere {

std::string selectedInputID(const SoundSettingsConfig& sound) {
    if (sound.inputSource == SoundInputSource::systemAudio) return std::string(backgroundAudioInputID);
    if (!sound.preferredInputDeviceUID) return std::string(systemDefaultInputID);
    return *sound.preferredInputDeviceUID;
}

std::string selectedInputLabel(const SoundSettingsConfig& sound, const std::vector<AudioInputDevice>& devices) {
    const auto id = selectedInputID(sound);
    if (id == backgroundAudioInputID) return "Background Audio";
    if (id == systemDefaultInputID) return "System Default";
    for (const auto& device : devices) {
        if (device.uid == id) return device.name;
    }
    return "System Default";
}

AudioInputChoice audioInputChoice(std::string_view chosenID) {
    if (chosenID == backgroundAudioInputID) return {SoundInputSource::systemAudio, std::nullopt};
    if (chosenID == systemDefaultInputID) return {SoundInputSource::microphone, std::nullopt};
    return {SoundInputSource::microphone, std::string(chosenID)};
}

std::optional<AudioInputChoice> AudioInputSelection::begin(const SoundSettingsConfig& sound, std::string_view chosenID) {
    if (isSelecting_ || chosenID == selectedInputID(sound)) return std::nullopt;
    isSelecting_ = true;
    return audioInputChoice(chosenID);
}

} // namespace quillmere
