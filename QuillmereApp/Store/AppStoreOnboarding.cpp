#include "QuillmereApp/Store/AppStore.hpp"

namespace quillmere {

void AppStore::applyLocalModelSelection(Profile& profile, const std::string& modelID) {
    profile.modelSelectionMode = ModelSelectionMode::manual;
    profile.selectedModelID = modelID;
    profile.transcriptionModelSelection = TranscriptionModelSelection{TranscriptionModelKind::local, modelID};
}

} // namespace quillmere
