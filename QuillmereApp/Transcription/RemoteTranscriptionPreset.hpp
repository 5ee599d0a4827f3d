#pragma once
#include <string>
#include <vector>

#include "QuillmereApp/Transcription/RemoteTranscriptionModel.hpp"

namespace quillmere {

// One model a provider offers by name; it fills in a configured model's identifier.
struct RemoteTranscriptionPreset {
    std::string name;
    std::string modelID;
    bool isDefault = false;

    const std::string& id() const { return modelID; }
    friend bool operator==(const RemoteTranscriptionPreset&, const RemoteTranscriptionPreset&) = default;
};

// The provider's presets in offering order; exactly one is the default.
const std::vector<RemoteTranscriptionPreset>& presets(RemoteTranscriptionProvider provider);
// The first default preset, else the first preset.
const RemoteTranscriptionPreset& defaultPreset(RemoteTranscriptionProvider provider);

} // namespace quillmere
