#include "Brooksound/Diarization/Offline/OfflineDiarizerModels.hpp"

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Brooksound/Diarization/DiarizerModelFiles.hpp"
#include "Brooksound/Diarization/OfflineDiarizationError.hpp"
#include "Brooksound/Models/ModelLoader.hpp"
#include "Brooksound/Models/ModelNames.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Brooksound/Shared/AppLogger.hpp"
#include "Brooksound/Shared/MLModelConfigurationUtils.hpp"

namespace brooksound {
namespace fs = std::filesystem;
using quill::ml::MLComputeUnits;

namespace {
const AppLogger& logger() {
    static const AppLogger instance("OfflineDiarizerModels");
    return instance;
}
std::string file(const char* base) { return ModelNames::compiled(base); }
} // namespace

fs::path OfflineDiarizerModels::defaultModelsDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

std::string OfflineDiarizerModels::computeUnitsName(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly: return ".cpuOnly";
    case MLComputeUnits::cpuAndGPU: return ".cpuAndGPU";
    case MLComputeUnits::all: return ".all";
    case MLComputeUnits::cpuAndNeuralEngine: return ".cpuAndNeuralEngine";
    }
    return ".unknown";
}

std::vector<std::string> OfflineDiarizerModels::cacheEntries() {
    namespace N = ModelNames::OfflineDiarizer;
    return {file(N::segmentation), file(N::fbank), file(N::embedding), file(N::pldaRho), N::pldaParameters};
}

void OfflineDiarizerModels::purgeCache(const fs::path& directory) {
    const fs::path folder = directory / repoFolderName(Repo::diarizer);
    if (!fs::exists(folder)) return;
    for (const auto& entry : cacheEntries()) fs::remove_all(folder / entry);  // throws filesystem_error
}

std::optional<std::string> OfflineDiarizerModels::decodeBase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    bool padding = false;
    for (char ch : text) {
        if (ch == '=') {
            padding = true;
            continue;
        }
        const auto at = alphabet.find(ch);
        if (at == std::string::npos) continue;
        if (padding) return std::nullopt;  // data after the fill
        bits = (bits << 6) | uint32_t(at);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(char((bits >> count) & 0xFF));
        }
    }
    return out;
}

std::vector<double> OfflineDiarizerModels::loadPldaPsi(const fs::path& directory) {
    const std::string name = ModelNames::OfflineDiarizer::pldaParameters;
    const std::vector<fs::path> candidates{directory / name, directory / "speaker-diarization" / name,
                                           directory / "speaker-diarization-coreml" / name,
                                           directory / "speaker-diarization-offline" / name};
    std::optional<fs::path> found;
    for (const auto& c : candidates)
        if (fs::exists(c)) {
            found = c;
            break;
        }
    if (!found) throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + directory.string());
    std::ifstream in(*found, std::ios::binary);
    if (!in) throw fs::filesystem_error("cannot read", *found, std::make_error_code(std::errc::io_error));
    std::stringstream text;
    text << in.rdbuf();
    const auto json = nlohmann::json::parse(text.str());  // parse errors pass through
    const auto fail = [] { return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters"); };
    if (!json.is_object() || !json.contains("tensors") || !json["tensors"].is_object()) throw fail();
    const auto& tensors = json["tensors"];
    if (!tensors.contains("psi") || !tensors["psi"].is_object()) throw fail();
    const auto& psi = tensors["psi"];
    if (!psi.contains("data_base64") || !psi["data_base64"].is_string()) throw fail();
    const auto bytes = decodeBase64(psi["data_base64"].get<std::string>());
    if (!bytes) throw fail();
    if (bytes->size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");
    std::vector<double> values;
    for (size_t i = 0; i + 4 <= bytes->size(); i += 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes->data() + i);
        const uint32_t word = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        float f;
        std::memcpy(&f, &word, sizeof f);
        values.push_back(double(f));
    }
    return values;
}

OfflineDiarizerModels OfflineDiarizerModels::load(const std::optional<fs::path>& from,
                                                  const std::optional<quill::ml::MLModelConfiguration>& configuration,
                                                  const ProgressHandler& progressHandler,
                                                  const std::optional<HubSession>& session) {
    namespace N = ModelNames::OfflineDiarizer;
    const fs::path directory = from.value_or(defaultModelsDirectory());
    logger().info("Loading offline diarization models from " + directory.string());
    const auto start = std::chrono::steady_clock::now();
    const MLComputeUnits units = configuration ? configuration->computeUnits : MLComputeUnits::all;
    const DownloadConfig downloads{1800, 1048576, 120, 4};
    const std::optional<std::string> variant = "offline";
    auto take = [](const ModelHub::LoadedModels& loaded, const char* base) {
        auto it = loaded.find(file(base));
        if (it == loaded.end() || !it->second) throw OfflineDiarizationError::modelNotLoaded(base);
        return it->second;
    };

    const auto first = ModelHub::loadModelsWithRecovery(Repo::diarizer, {file(N::segmentation), file(N::embedding), file(N::pldaRho)},
                                                        directory, units, variant, downloads, progressHandler, session,
                                                        cacheEntries());
    OfflineDiarizerModels models;
    models.segmentationModel = take(first, N::segmentation);
    models.embeddingModel = take(first, N::embedding);
    models.pldaRhoModel = take(first, N::pldaRho);
    const auto second = ModelHub::loadModelsWithRecovery(Repo::diarizer, {file(N::fbank)}, directory, MLComputeUnits::cpuOnly,
                                                         variant, downloads, progressHandler, session, cacheEntries());
    models.fbankModel = take(second, N::fbank);
    models.pldaPsi = loadPldaPsi(directory);
    models.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger().info("Offline diarization models ready (compile: " + fixedDecimals(models.compilationDuration, 2) +
                  "s, computeUnits: segmentation/embedding/plda=" + computeUnitsName(units) + ", fbank=" +
                  computeUnitsName(MLComputeUnits::cpuOnly) + ")");
    return models;
}

} // namespace brooksound
