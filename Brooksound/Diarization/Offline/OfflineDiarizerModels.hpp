#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Brooksound/Models/DownloadTypes.hpp"
#include "Brooksound/Models/HubSession.hpp"
#include "Platform/MLRuntime/MLModel.hpp"

namespace brooksound {

// The offline diarizer's four models and the PLDA psi vector. The model references are shared by the
// pipeline's workers and never mutated.
struct OfflineDiarizerModels {
    quill::ml::MLModelPtr segmentationModel;
    quill::ml::MLModelPtr fbankModel;  // always loaded for the CPU only
    quill::ml::MLModelPtr embeddingModel;
    quill::ml::MLModelPtr pldaRhoModel;
    std::vector<double> pldaPsi;
    double compilationDuration = 0;  // the whole load, downloads included

    // Fetches what is missing from the diarizer repository ("offline" variant) into `from` (default: the
    // package's models root) and loads the models with the configuration's compute units (default all).
    // A load that fails for another reason than offline mode, cancellation or a transient network error
    // deletes this pipeline's files once and tries again; the folder is shared with the chunked diarizer.
    // Throws OfflineDiarizationError(modelNotLoaded) for a model absent after loading, the psi errors of
    // loadPldaPsi, and download and load errors unchanged.
    static OfflineDiarizerModels load(const std::optional<std::filesystem::path>& from = std::nullopt,
                                      const std::optional<quill::ml::MLModelConfiguration>& configuration = std::nullopt,
                                      const ProgressHandler& progressHandler = {},
                                      const std::optional<HubSession>& session = std::nullopt);

    // The psi vector from the first "plda-parameters.json" found in the directory or its repository folders.
    static std::vector<double> loadPldaPsi(const std::filesystem::path& directory);

    // This pipeline's entries of the repository folder: the four model folders and the PLDA parameters.
    static std::vector<std::string> cacheEntries();
    // Removes those entries under <directory>/"speaker-diarization"; a removal error is thrown.
    static void purgeCache(const std::filesystem::path& directory);

    static std::filesystem::path defaultModelsDirectory();
    static std::string computeUnitsName(quill::ml::MLComputeUnits units);
    // Permissive Base64: characters outside the alphabet (line breaks, spaces) are skipped.
    static std::optional<std::string> decodeBase64(const std::string& text);
};

} // namespace brooksound
