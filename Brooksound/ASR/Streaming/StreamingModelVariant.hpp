#pragma once
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Brooksound/ASR/NemotronChunkSize.hpp"
#include "Brooksound/ASR/Streaming/StreamingTypes.hpp"
#include "Brooksound/ASR/Streaming/UnifiedConfig.hpp"
#include "Brooksound/Models/Repo.hpp"
#include "Platform/MLRuntime/MLModelDescription.hpp"

namespace brooksound {

// The catalogue of streaming recognizers a user or a source may pick by name.
enum class StreamingModelVariant {
    parakeetEou160ms,
    parakeetEou320ms,
    parakeetEou1280ms,
    nemotron2240ms,
    nemotron1120ms,
    nemotron560ms,
    parakeetUnified2080ms,
    parakeetUnified1120ms,
    parakeetUnified320ms,
    parakeetUnified640ms,
    parakeetUnifiedOffline15s,
};

enum class StreamingEngineFamily { parakeetEou, nemotron, parakeetUnified };

inline constexpr std::array<StreamingModelVariant, 11> allStreamingModelVariants{
    StreamingModelVariant::parakeetEou160ms,      StreamingModelVariant::parakeetEou320ms,
    StreamingModelVariant::parakeetEou1280ms,     StreamingModelVariant::nemotron2240ms,
    StreamingModelVariant::nemotron1120ms,        StreamingModelVariant::nemotron560ms,
    StreamingModelVariant::parakeetUnified2080ms, StreamingModelVariant::parakeetUnified1120ms,
    StreamingModelVariant::parakeetUnified320ms,  StreamingModelVariant::parakeetUnified640ms,
    StreamingModelVariant::parakeetUnifiedOffline15s,
};

std::string rawValue(StreamingModelVariant variant);
std::optional<StreamingModelVariant> streamingModelVariant(std::string_view rawValue);
std::string displayName(StreamingModelVariant variant);
StreamingEngineFamily engineFamily(StreamingModelVariant variant);
Repo repo(StreamingModelVariant variant);
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant);
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant);
// The streaming unified cases' configuration; none for the offline case and the other families.
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant);
Repo repo(NemotronChunkSize size);

std::string rawValue(StreamingEngineFamily family);
std::optional<StreamingEngineFamily> streamingEngineFamily(std::string_view rawValue);

// Creates the variant's recognizer without loading models (the caller calls loadModels).
std::shared_ptr<StreamingAsrManager> makeManager(StreamingModelVariant variant,
                                                 std::optional<quill::ml::MLModelConfiguration> configuration = {});

}  // namespace brooksound
