#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// The chunked diarizer's segmentation and embedding models; the references are shared and read-only.
struct DiarizerModels {
    quill::ml::MLModelPtr segmentationModel;
    quill::ml::MLModelPtr embeddingModel;
    double compilationDuration = 0;

    // "pyannote_segmentation.mlmodelc" and "wespeaker_v2.mlmodelc".
    static const std::set<std::string>& requiredModelNames();
    static quill::ml::MLModelConfiguration defaultConfiguration();
    static std::filesystem::path defaultModelsDirectory();

    // Fetches (when missing) and loads both models from the diarizer repository at its pinned revision. The
    // loader works in the parent of the given (or default) directory. A failed load that is not offline,
    // cancelled or transient deletes only these two model folders and tries once more, because the
    // repository folder is shared with the offline diarizer. Throws DiarizerError(modelDownloadFailed) when
    // a model is absent from the loaded set; other errors pass through.
    static DiarizerModels download(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                   const std::optional<quill::ml::MLModelConfiguration>& configuration = std::nullopt,
                                   const ProgressHandler& progress = {},
                                   const std::optional<HubSession>& session = std::nullopt);
    static DiarizerModels load(const std::filesystem::path& localSegmentationModel,
                               const std::filesystem::path& localEmbeddingModel,
                               const std::optional<quill::ml::MLModelConfiguration>& configuration = std::nullopt);
};

} // namespace brooksound
