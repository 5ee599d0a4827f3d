#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuillmereApp/Config/ConfigValueTypes.hpp"

namespace quillmere {

inline constexpr std::string_view systemDefaultInputID = "__quillmere_system_default_input__";
inline constexpr std::string_view backgroundAudioInputID = "__quillmere_system_audio_input__";

// The two sound settings shown as one selection.
std::string selectedInputID(const SoundSettingsConfig& sound);
// A selected device that is no longer connected reads "System Default".
std::string selectedInputLabel(const SoundSettingsConfig& sound, const std::vector<AudioInputDevice>& devices);

struct AudioInputChoice {
    SoundInputSource source = SoundInputSource::microphone;
    std::optional<std::string> deviceUID;
    friend bool operator==(const AudioInputChoice&, const AudioInputChoice&) = default;
};
AudioInputChoice audioInputChoice(std::string_view chosenID);

// The select's guard: a choice while a switch runs, or of the entry already selected, is dropped.
class AudioInputSelection {
public:
    bool isSelecting() const { return isSelecting_; }
    // The switch to start, or none when the choice is ignored; `finish` ends a started switch.
    std::optional<AudioInputChoice> begin(const SoundSettingsConfig& sound, std::string_view chosenID);
    void finish() { isSelecting_ = false; }

private:
    bool isSelecting_ = false;
};

} // namespace quillmere
