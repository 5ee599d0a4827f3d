#include "Brooksound/ASR/Streaming/StreamingModelVariant.hpp"
#include "Brooksound/ASR/Live/StreamingNemotronAsrManager.hpp"

#include "Brooksound/ASR/ASRTypes.hpp"
#include "Brooksound/ASR/Streaming/StreamingEouAsrManager.hpp"
#include "Brooksound/ASR/Streaming/StreamingUnifiedAsrManager.hpp"
#include "Brooksound/ASR/Streaming/UnifiedAsrManager.hpp"

namespace brooksound {

namespace {
struct Row {
    const char* rawValue;
    const char* displayName;
    StreamingEngineFamily family;
    Repo repo;
    std::optional<StreamingChunkSize> eou;
    std::optional<NemotronChunkSize> nemotron;
    std::optional<UnifiedConfig> unified;
};

const Row& row(StreamingModelVariant variant) {
    using F = StreamingEngineFamily;
    static const Row rows[] = {
        {"parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", F::parakeetEou, Repo::parakeetEou160,
         StreamingChunkSize::ms160, {}, {}},
        {"parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", F::parakeetEou, Repo::parakeetEou320,
         StreamingChunkSize::ms320, {}, {}},
        {"parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", F::parakeetEou, Repo::parakeetEou1280,
         StreamingChunkSize::ms1280, {}, {}},
        {"nemotron-2240ms", "Nemotron 0.6B (2240ms)", F::nemotron, Repo::nemotronStreaming2240, {},
         NemotronChunkSize::ms2240, {}},
        {"nemotron-1120ms", "Nemotron 0.6B (1120ms)", F::nemotron, Repo::nemotronStreaming1120, {},
         NemotronChunkSize::ms1120, {}},
        {"nemotron-560ms", "Nemotron 0.6B (560ms)", F::nemotron, Repo::nemotronStreaming560, {},
         NemotronChunkSize::ms560, {}},
        {"parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", F::parakeetUnified, Repo::parakeetUnified, {}, {},
         UnifiedConfig::streaming(70, 13, 13)},
        {"parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", F::parakeetUnified, Repo::parakeetUnified, {}, {},
         UnifiedConfig::streaming(70, 7, 7)},
        {"parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", F::parakeetUnified, Repo::parakeetUnified, {}, {},
         UnifiedConfig::streaming(70, 2, 2)},
        {"parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", F::parakeetUnified, Repo::parakeetUnified, {}, {},
         UnifiedConfig::streaming(70, 7, 1)},
        {"parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)", F::parakeetUnified,
         Repo::parakeetUnified, {}, {}, {}},
    };
    return rows[static_cast<int>(variant)];
}
}  // namespace

std::string rawValue(StreamingModelVariant variant) { return row(variant).rawValue; }

std::optional<StreamingModelVariant> streamingModelVariant(std::string_view raw) {
    for (auto variant : allStreamingModelVariants)
        if (raw == row(variant).rawValue) return variant;
    return std::nullopt;
}

std::string displayName(StreamingModelVariant variant) { return row(variant).displayName; }
StreamingEngineFamily engineFamily(StreamingModelVariant variant) { return row(variant).family; }
Repo repo(StreamingModelVariant variant) { return row(variant).repo; }
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) { return row(variant).eou; }
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) { return row(variant).nemotron; }
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant) { return row(variant).unified; }

Repo repo(NemotronChunkSize size) {
    switch (size) {
        case NemotronChunkSize::ms2240: return Repo::nemotronStreaming2240;
        case NemotronChunkSize::ms1120: return Repo::nemotronStreaming1120;
        case NemotronChunkSize::ms560: return Repo::nemotronStreaming560;
    }
    return Repo::nemotronStreaming2240;
}

std::string rawValue(StreamingEngineFamily family) {
    switch (family) {
        case StreamingEngineFamily::parakeetEou: return "parakeet-eou";
        case StreamingEngineFamily::nemotron: return "nemotron";
        case StreamingEngineFamily::parakeetUnified: return "parakeet-unified";
    }
    return "";
}

std::optional<StreamingEngineFamily> streamingEngineFamily(std::string_view raw) {
    for (auto family : {StreamingEngineFamily::parakeetEou, StreamingEngineFamily::nemotron,
                        StreamingEngineFamily::parakeetUnified})
        if (raw == rawValue(family)) return family;
    return std::nullopt;
}

std::shared_ptr<StreamingAsrManager> makeManager(StreamingModelVariant variant,
                                                 std::optional<quill::ml::MLModelConfiguration> configuration) {
    const quill::ml::MLModelConfiguration config = configuration.value_or(quill::ml::MLModelConfiguration{});
    if (auto size = eouChunkSize(variant)) return std::make_shared<StreamingEouAsrManager>(config, *size, 1280, false);
    if (variant == StreamingModelVariant::parakeetUnifiedOffline15s)
        return std::make_shared<UnifiedAsrManager>(config, UnifiedConfig::streaming(70, 13, 13));
    if (auto unified = unifiedConfig(variant)) return std::make_shared<StreamingUnifiedAsrManager>(config, *unified);
    if (auto size = nemotronChunkSize(variant)) return std::make_shared<StreamingNemotronAsrManager>(config, *size);
    throw ASRError::unsupportedPlatform("The " + displayName(variant) + " recognizer is not available in this build");
}

}  // namespace brooksound
